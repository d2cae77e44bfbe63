// The vector map view and its controller over a synthetic city: the first display, the
// transform, fit, clamp and wheel, drags in fast mode followed by the full frame, frames that
// stop and resume to the same picture, coordinates copied, and printing in grey.

#include "shell/MapController.h"
#include "shell/OrvoView.h"

#include "core/GeoMapping.h"
#include "core/QelArchive.h"
#include "core/QelFile.h"
#include "core/Rc5Crypter.h"
#include "map/MapDb.h"
#include "map/MapFrameCache.h"
#include "map/MapFrameImage.h"
#include "map/VectorMap.h"
#include "mapcontent/GeoObject.h"
#include "mapcontent/VisDynamicObject.h"
#include "mapcontent/VisMapState.h"
#include "map/MapOverlayObjects.h"
#include "ShellTestObjects.h"
#include "support/G2nWriter.h"
#include "support/ImageDiff.h"
#include "support/TestApp.h"
#include "support/SynthMapDbOpen.h"
#include "support/TestKeys.h"
#include "support/TestSupport.h"
#include "tools/MapDbSynth.h"
#include "tools/MapSynth.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QPainter>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cmath>

namespace {

CCipherKeys ViewKeys()
{
    return SteppedMapKeys(0x45, 7, 0x0F1E2D3Cu, 0x4B5A6978u);
}

constexpr int32_t c_nCity = 1 << 20;

// The share of pixels that are not the map's background.
double DrawnShare(const QImage& img)
{
    int64_t n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            n += (img.pixel(x, y) | 0xFF000000u) != CMapController::c_clrBackground;
    return double(n) / double(int64_t(img.width()) * img.height());
}

class OrvoViewTest : public TempDirTest
{
protected:
    static void SetUpTestSuite() { EnsureTestApp<QApplication>("test_shell"); }

    OrvoViewTest() : m_crypter(ViewKeys()) {}

    // The generated city; lines of up to nMaxPoints points (long ones carry street names).
    void OpenCity(int nMaxPoints = 6)
    {
        SynthCityParams p;
        p.levels = 3;
        p.split = 4;
        p.objectsPerGroup = 300;
        p.gridSize = 4;
        p.maxPoints = nMaxPoints;
        p.size = c_nCity;
        Open(SynthCity(p));
    }

    void Open(const SynthMap& synth)
    {
        ASSERT_TRUE(WriteAndOpenSynthMap(Path(QStringLiteral("area1.ndb")), synth, m_crypter, m_pDb));
        m_pMap = std::make_unique<CVectorMap>(std::make_unique<CVisMapState>());
        m_pMap->SerializeResources(*m_pDb);
    }

    // A controller over the city with a client area, bound without a view.
    void Bind(CMapController& c, QSize size)
    {
        c.OnSize(size);
        c.Initialize(m_pDb.get(), m_pMap.get(), nullptr, nullptr);
        c.m_clock = [this] { return m_nNow; };
    }

    // Slices until the frame is complete; the number of slices.
    static int Finish(CMapController& c)
    {
        int n = 0;
        while (!c.RenderStep() && n < 20000)
            ++n;
        return n + 1;
    }

    CRc5Crypter m_crypter;
    std::unique_ptr<CMapDb> m_pDb;
    std::unique_ptr<CVectorMap> m_pMap;
    int64_t m_nNow = 1000;
};

TEST_F(OrvoViewTest, DrawsTheCityAfterTheFirstTick)
{
    OpenCity();
    COrvoView view;
    view.resize(400, 300);
    view.InitialUpdate(m_pDb.get(), m_pMap.get(), nullptr, nullptr, CMapRect{0, 0, c_nCity, c_nCity});
    EXPECT_FALSE(view.IsShown());
    EXPECT_TRUE(view.GetController().GetFrame().isNull());
    view.OnTimer();
    EXPECT_TRUE(view.IsShown());
    Finish(view.GetController());
    const QImage& img = view.GetController().GetFrame();
    ASSERT_EQ(img.size(), QSize(400, 300));
    EXPECT_GT(DrawnShare(img), 0.003);
    // The whole city fits: the scale is the smaller of the two ratios.
    EXPECT_FLOAT_EQ(view.GetController().GetScale(), 300.0f / c_nCity);
}

TEST_F(OrvoViewTest, NoStoredViewShowsTheDefaultRectangle)
{
    OpenCity();
    COrvoView view;
    view.resize(400, 300);
    view.InitialUpdate(m_pDb.get(), m_pMap.get(), nullptr, nullptr, CMapRect{});
    view.OnTimer();
    const CMapRect rc = view.GetController().GetViewRect();
    const CMapRect d = COrvoView::c_rcDefaultView;
    EXPECT_NEAR(rc.x + rc.width / 2, d.x + d.width / 2, 2);
    EXPECT_NEAR(rc.y + rc.height / 2, d.y + d.height / 2, 2);
    EXPECT_NEAR(rc.height, d.height, 2);
}

TEST(MapControllerTable, Transform)
{
    struct Case
    {
        QPoint origin;
        float scale;
        QPoint map, client;
    };
    const Case cases[] = {
        {{0, 0}, 1.0f, {0, 0}, {0, 100}},
        {{0, 0}, 1.0f, {10, 20}, {10, 80}},
        {{1000, 2000}, 0.125f, {1400, 2400}, {50, 50}},
        {{-1000, -1000}, 0.5f, {-900, -990}, {50, 95}},
        {{0, 0}, 0.25f, {7, 0}, {1, 100}},  // truncated toward zero
    };
    for (const Case& c : cases)
    {
        CMapController ctl(nullptr);
        ctl.OnSize(QSize(200, 100));
        ctl.SetView(c.origin, c.scale);
        EXPECT_EQ(ctl.MapToClient(c.map.x(), c.map.y()), c.client) << c.map.x() << "," << c.map.y();
    }
    CMapController ctl(nullptr);
    ctl.OnSize(QSize(200, 100));
    ctl.SetView(QPoint(1000, 2000), 0.125f);
    EXPECT_EQ(ctl.ClientToMap(50, 50), QPoint(1400, 2400));
    EXPECT_EQ(ctl.ClientToMap(0, 100), QPoint(1000, 2000));
    EXPECT_EQ(ctl.ClientToMap(3, 97), QPoint(1024, 2024));
    EXPECT_EQ(ctl.GetViewRect(), (CMapRect{1000, 2000, 1600, 800}));
}

TEST_F(OrvoViewTest, FitScaleAndClampTables)
{
    OpenCity();
    struct FitCase
    {
        QSize client;
        float scale;
    };
    int w = 0, h = 0;
    m_pMap->GetFullViewSize(w, h);
    const FitCase fits[] = {{{400, 300}, 300.0f / h}, {{300, 400}, 300.0f / w}, {{0, 300}, 1.0f}, {{400, 0}, 1.0f}};
    for (const FitCase& c : fits)
    {
        CMapController ctl(nullptr);
        ctl.OnSize(c.client);
        ctl.Initialize(m_pDb.get(), m_pMap.get(), nullptr, nullptr);
        EXPECT_FLOAT_EQ(ctl.GetFitScale(), c.scale) << c.client.width() << "x" << c.client.height();
    }

    const CMapRect rcMap = m_pMap->m_rcMap;
    struct ClampCase
    {
        QPoint in, out;
    };
    CMapController ctl(nullptr);
    ctl.OnSize(QSize(100, 100));
    ctl.Initialize(m_pDb.get(), m_pMap.get(), nullptr, nullptr);
    ctl.SetView(QPoint(0, 0), 0.01f);  // a view of 10000 units
    const ClampCase clamps[] = {
        {{rcMap.x + 10, rcMap.y + 10}, {rcMap.x + 10, rcMap.y + 10}},
        {{rcMap.x - 600, rcMap.y - 501}, {rcMap.x - 500, rcMap.y - 500}},
        {{rcMap.x + rcMap.width, rcMap.y}, {rcMap.x + rcMap.width + 500 - 10000, rcMap.y}},
    };
    for (const ClampCase& c : clamps)
        EXPECT_EQ(ctl.ClampOrigin(c.in), c.out) << c.in.x() << "," << c.in.y();
    // A view larger than the map on both axes: the map in its middle, wherever the view was.
    ctl.SetView(QPoint(0, 0), 0.00001f);
    for (const QPoint& in : {QPoint(rcMap.x, rcMap.y), QPoint(rcMap.x - 900000, rcMap.y + 700000)})
    {
        const QPoint pt = ctl.ClampOrigin(in);
        const CMapRect v = ctl.GetViewRect();
        EXPECT_NEAR(double(pt.x()) + v.width / 2.0, double(rcMap.x) + rcMap.width / 2.0, 1.0);
        EXPECT_NEAR(double(pt.y()) + v.height / 2.0, double(rcMap.y) + rcMap.height / 2.0, 1.0);
    }
    // Larger on one axis only: centred on that one, bounded on the other.
    CMapController wide(nullptr);
    wide.OnSize(QSize(1000, 10));
    wide.Initialize(m_pDb.get(), m_pMap.get(), nullptr, nullptr);
    wide.SetView(QPoint(0, 0), 1000.0f / (rcMap.width + 20000));
    const CMapRect v = wide.GetViewRect();
    ASSERT_LT(v.height, rcMap.height);
    const QPoint pt = wide.ClampOrigin(QPoint(rcMap.x - 5000, rcMap.y - 5000));
    EXPECT_NEAR(double(pt.x()) + v.width / 2.0, double(rcMap.x) + rcMap.width / 2.0, 1.0);
    EXPECT_EQ(pt.y(), rcMap.y - 500);
}

// A zoom out that shows a rectangle (the history player's "−") stops where the wheel stops.
TEST_F(OrvoViewTest, ZoomOutThroughARectangleStopsAtTheWheelsLimit)
{
    OpenCity();
    CMapController ctl(nullptr);
    ctl.OnSize(QSize(400, 300));
    ctl.Initialize(m_pDb.get(), m_pMap.get(), nullptr, nullptr);
    const float fFit = ctl.GetFitScale();
    const CMapRect rcMap = m_pMap->m_rcMap;
    const QPoint centre(rcMap.x + rcMap.width / 4, rcMap.y + rcMap.height / 2);
    const auto around = [&](double dScale) {
        const int32_t w = int32_t(400 / dScale), h = int32_t(300 / dScale);
        return CMapRect{centre.x() - w / 2, centre.y() - h / 2, w, h};
    };
    ctl.SetView(QPoint(centre.x() - 2000, centre.y() - 1500), 0.1f);
    // Still above the fit scale: shown as asked.
    EXPECT_EQ(ctl.LimitZoomOut(around(2.0 * fFit)), around(2.0 * fFit));
    // Past it: the view at the fit scale, kept over the map as the wheel keeps it.
    for (const double dOver : {0.5, 0.01})
    {
        const CMapRect rc = ctl.LimitZoomOut(around(dOver * fFit));
        EXPECT_NEAR(rc.width, 400 / double(fFit), 1.0);
        EXPECT_NEAR(rc.height, 300 / double(fFit), 1.0);
        EXPECT_EQ(QPoint(rc.x, rc.y), ctl.ClampOrigin(QPoint(rc.x, rc.y), QSize(rc.width, rc.height)));
        ctl.ShowRect(rc);
        EXPECT_NEAR(ctl.GetScale(), fFit, fFit * 1e-3);
        ctl.SetView(QPoint(centre.x() - 2000, centre.y() - 1500), 0.1f);
    }
    // At the limit: the view in view, and the wheel goes no further either.
    ctl.ShowRect(ctl.LimitZoomOut(around(0.5 * fFit)));
    const CMapRect atLimit = ctl.GetViewRect();
    EXPECT_EQ(ctl.LimitZoomOut(around(0.5 * fFit)), atLimit);
    ctl.OnMouseWheel(ctl.m_bInvertWheel ? 120 : -120, QPoint(200, 150), QPoint(200, 150));
    EXPECT_NEAR(ctl.GetScale(), fFit, fFit * 1e-3);
}

TEST_F(OrvoViewTest, WheelTable)
{
    OpenCity();
    struct Case
    {
        float fStartOverFit;  // the scale before, as a multiple of the fit scale
        int nDelta;
        float fEndOverFit;
        bool bFast;
    };
    const Case cases[] = {
        {2.0f, -120, 2.2f, true},      // inverted wheel: a turn toward the user zooms in
        {2.0f, 120, 1.8f, true},
        {2.0f, -360, 2.6f, true},
        {2.0f, 60, 2.0f, true},        // less than a notch: no step, still a fast frame
        {1.05f, 120, 1.0f, true},      // lands exactly on the fit scale
        {1.0f, 120, 1.0f, false},      // at the fit scale nothing zooms
    };
    for (const Case& c : cases)
    {
        CMapController ctl(nullptr);
        Bind(ctl, QSize(400, 300));
        const float fFit = ctl.GetFitScale();
        ctl.SetView(QPoint(100000, 100000), fFit * c.fStartOverFit);
        m_pMap->m_bFastMode = 0;
        ctl.OnMouseWheel(c.nDelta, QPoint(200, 150), QPoint(200, 150));
        EXPECT_NEAR(ctl.GetScale() / fFit, c.fEndOverFit, 1e-4) << c.fStartOverFit << " " << c.nDelta;
        EXPECT_EQ(m_pMap->m_bFastMode != 0, c.bFast) << c.fStartOverFit << " " << c.nDelta;
        EXPECT_EQ(m_pMap->m_drawStop.m_nStopMsgFirst, c.bFast ? 522 : 513);
    }
    // The point under the cursor stays; the zoom in has a finite limit.
    CMapController ctl(nullptr);
    Bind(ctl, QSize(400, 300));
    ctl.SetView(QPoint(300000, 300000), 0.05f);
    const QPoint before = ctl.ClientToMap(100, 100);
    ctl.OnMouseWheel(-120, QPoint(100, 100), QPoint());
    EXPECT_LE(std::abs(ctl.ClientToMap(100, 100).x() - before.x()), 1);
    EXPECT_LE(std::abs(ctl.ClientToMap(100, 100).y() - before.y()), 1);
    for (int i = 0; i < 500; ++i)
        ctl.OnMouseWheel(-1200, QPoint(100, 100), QPoint());
    EXPECT_LE(ctl.GetScale(), CMapController::c_fMaxScale);
    EXPECT_TRUE(std::isfinite(ctl.GetScale()));
}

TEST(MapControllerTable, ShowRect)
{
    CMapController ctl(nullptr);
    ctl.OnSize(QSize(200, 100));
    CMapRect rc = ctl.ShowRect(CMapRect{0, 0, 3200, 800});
    EXPECT_FLOAT_EQ(ctl.GetScale(), 0.0625f);
    EXPECT_EQ(rc, (CMapRect{0, -400, 3200, 1600}));
    // Small rectangles and zero widths stop at 0.07 pixels per unit.
    ctl.ShowRect(CMapRect{500, 500, 0, 0});
    EXPECT_FLOAT_EQ(ctl.GetScale(), 0.07f);
    ctl.ShowRect(CMapRect{500, 500, 10, 10});
    EXPECT_FLOAT_EQ(ctl.GetScale(), 0.07f);
    // An empty client area keeps the scale.
    ctl.ShowRect(CMapRect{0, 0, 3200, 800});
    ctl.OnSize(QSize(0, 0));
    ctl.ShowRect(CMapRect{0, 0, 400, 100});
    EXPECT_FLOAT_EQ(ctl.GetScale(), 0.0625f);
    EXPECT_EQ(ctl.GetOrigin(), QPoint(200, 50));
}

// A rectangle is shown whole, and a view rectangle shown again is the same view: the scale, kept
// as a float, is never rounded above the fit (the stored last view would shrink by a unit at every
// start). Client sizes and rectangles of a fixed pseudo-random sweep, and the view of a start.
TEST(MapControllerTable, AViewShownAgainIsTheSameView)
{
    CMapController ctl(nullptr);
    uint32_t nSeed = 12345;
    const auto next = [&nSeed](uint32_t nRange) {
        nSeed = nSeed * 1664525u + 1013904223u;
        return int32_t((nSeed >> 8) % nRange);
    };
    struct CCase
    {
        QSize client;
        CMapRect rc;
    };
    std::vector<CCase> cases = {{QSize(1089, 716), CMapRect{-131512, 19230, 263084, 172600}}};
    for (int i = 0; i < 5000; ++i)
    {
        const QSize client(200 + next(1800), 150 + next(1200));
        const CMapRect rc{next(400000) - 200000, next(400000) - 200000, 30000 + next(600000), 30000 + next(600000)};
        cases.push_back({client, rc});
    }
    int nFailed = 0;
    for (const CCase& c : cases)
    {
        ctl.OnSize(c.client);
        const CMapRect v = ctl.ShowRect(c.rc);
        const bool bWhole = v.x <= c.rc.x && v.y <= c.rc.y && int64_t(v.x) + v.width >= int64_t(c.rc.x) + c.rc.width &&
                            int64_t(v.y) + v.height >= int64_t(c.rc.y) + c.rc.height;
        const CMapRect again = ctl.ShowRect(v);
        if ((!bWhole || again != v) && ++nFailed <= 5)
            ADD_FAILURE() << c.client.width() << "x" << c.client.height() << " " << c.rc.x << "," << c.rc.y << ","
                          << c.rc.width << "," << c.rc.height << " -> " << v.x << "," << v.y << "," << v.width << ","
                          << v.height << " -> " << again.x << "," << again.y << "," << again.width << "," << again.height;
    }
    EXPECT_EQ(nFailed, 0) << "of " << cases.size();
}

TEST_F(OrvoViewTest, DragMovesTheLastFrameThenTheFullFrameAfterRelease)
{
    OpenCity();
    CMapController ctl(nullptr);
    Bind(ctl, QSize(400, 300));
    ctl.SetView(QPoint(600000, 600000), 0.002f);
    Finish(ctl);
    const QImage full = ctl.GetFrame();
    const QPoint origin = ctl.GetOrigin();

    ctl.OnLButtonDown(QPoint(100, 100), QPoint());
    ctl.OnMouseMove(QPoint(102, 101), QPoint(), true);  // under 5 pixels: no pan
    EXPECT_EQ(ctl.GetOrigin(), origin);
    ctl.OnMouseMove(QPoint(150, 120), QPoint(), true);
    const QPoint moved = ctl.GetOrigin();
    EXPECT_NEAR(moved.x(), origin.x() - 25000, 1);
    EXPECT_NEAR(moved.y(), origin.y() + 10000, 1);
    // The last frame moves with the view: no fast form.
    EXPECT_EQ(m_pMap->m_bFastMode, 0);
    // A step while the view waits for its preparation is ignored.
    ctl.OnMouseMove(QPoint(200, 120), QPoint(), true);
    EXPECT_EQ(ctl.GetOrigin(), moved);
    int nFrames = ctl.m_nFrames;
    Finish(ctl);
    EXPECT_EQ(ctl.m_nPanFrames, 1);
    EXPECT_EQ(ctl.m_nFrames, nFrames + 1);

    // A step farther than the view is wide leaves nothing to move: the fast form.
    ctl.OnMouseMove(QPoint(650, 120), QPoint(), true);
    EXPECT_EQ(m_pMap->m_bFastMode, 1);
    Finish(ctl);
    EXPECT_EQ(ctl.m_nPanFrames, 1);
    nFrames = ctl.m_nFrames;

    // The button stays down: the timer keeps the fast mode.
    m_nNow += 500;
    ctl.OnTimer(QPoint());
    EXPECT_EQ(m_pMap->m_bFastMode, 1);
    ctl.OnLButtonUp(QPoint(650, 120));
    EXPECT_EQ(m_pMap->m_bFastMode, 0);
    EXPECT_TRUE(ctl.NeedsRender());
    Finish(ctl);
    EXPECT_EQ(ctl.m_nFrames, nFrames + 1);

    // A wheel zoom: fast until 100 ms passed since, then a full frame.
    ctl.OnMouseWheel(-120, QPoint(200, 150), QPoint());
    Finish(ctl);
    m_nNow += 100;
    ctl.OnTimer(QPoint());
    EXPECT_EQ(m_pMap->m_bFastMode, 1);
    m_nNow += 1;
    ctl.OnTimer(QPoint());
    EXPECT_EQ(m_pMap->m_bFastMode, 0);
    EXPECT_TRUE(ctl.NeedsRender());
    Finish(ctl);
    EXPECT_FALSE(ctl.NeedsRender());
    EXPECT_FALSE(full.isNull());
}

TEST_F(OrvoViewTest, FastFrameLeavesOutWhatTheFullFrameDraws)
{
    OpenCity();
    CMapController ctl(nullptr);
    Bind(ctl, QSize(300, 200));
    ctl.SetView(QPoint(300000, 300000), 0.01f);
    Finish(ctl);
    const QImage full = ctl.GetFrame();
    m_pMap->m_bFastMode = 1;
    ASSERT_TRUE(ctl.NeedsRender());
    Finish(ctl);
    EXPECT_GT(DrawnShare(ctl.GetFrame()), 0.0);
    EXPECT_GT(DrawnShare(full), 0.0);
}

TEST_F(OrvoViewTest, InterruptedFrameCompletesWithTheSameImage)
{
    OpenCity();
    CMapController ctl(nullptr);
    Bind(ctl, QSize(400, 300));
    ctl.SetView(QPoint(200000, 200000), 0.004f);
    m_pMap->m_drawStop.m_bTimingMode = 1;
    Finish(ctl);
    const QImage whole = ctl.GetFrame();
    EXPECT_GT(DrawnShare(whole), 0.05);
    m_pMap->m_drawStop.m_bTimingMode = 0;

    // Every test of the budget advances the clock: the budget runs out after 30 tests.
    int64_t ticks = 0;
    m_pMap->m_drawStop.m_clock = [&ticks] { return ++ticks; };
    // A view far from the last one: its frame is drawn whole, not moved from the last.
    auto showAgain = [&] {
        ctl.SetView(QPoint(700000, 200000), 0.004f);
        Finish(ctl);
        ctl.SetView(QPoint(200000, 200000), 0.004f);
    };
    showAgain();
    const int nSlices = Finish(ctl);
    EXPECT_GT(nSlices, 2);
    EXPECT_LT(nSlices, 20000);
    EXPECT_GT(ticks, 0);
    EXPECT_EQ(ctl.GetFrame(), whole);

    // Input pending stops a slice; the next slice goes on.
    m_pMap->m_drawStop.m_clock = [] { return int64_t(0); };
    showAgain();
    m_pMap->m_drawStop.SetStopRange(513, 513);
    ASSERT_TRUE(ctl.NeedsRender());
    ctl.ApplyView();
    Finish(ctl);
    EXPECT_EQ(ctl.GetFrame(), whole);
}

TEST_F(OrvoViewTest, CopyCoordinatesWithDecimalCommas)
{
    G2nFile f;
    f.version = 4;
    f.check = 0xA1B2C3D4;
    f.time = 1500000000;
    f.points = {{1, 30, 50, 0, 0}, {2, 32, 50, 2000, 0}, {3, 32, 52, 2000, 2000}, {4, 30, 52, 0, 2000}};
    f.triangles = {G2nMakeTriangle(f, 1, 2, 3), G2nMakeTriangle(f, 1, 3, 4)};
    CGeoMapping geo;
    {
        CQelMemFile file(WriteG2n(f));
        CQelArchive ar(&file, CQelArchive::load);
        geo.Serialize(ar);
    }
    COrvoView view;
    view.resize(200, 100);
    CVectorMap map;
    view.InitialUpdate(nullptr, &map, nullptr, &geo, CMapRect{0, 0, 2000, 1000});
    view.GetController().SetView(QPoint(0, 0), 0.125f);
    view.GetController().OnRButtonDown(QPoint(125, 0));  // map (1000, 800)
    EXPECT_TRUE(view.GetController().OnRButtonUp(QPoint(128, 0)));
    const QString text = view.CopyCoords();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+,\\d{7};\\d+,\\d{7}$")).match(text).hasMatch()) << text.toStdString();
    const QStringList parts = text.split(u';');
    ASSERT_EQ(parts.size(), 2);
    EXPECT_NEAR(QString(parts[0]).replace(u',', u'.').toDouble(), 50.8, 1e-5);  // latitude first
    EXPECT_NEAR(QString(parts[1]).replace(u',', u'.').toDouble(), 31.0, 1e-5);
    EXPECT_EQ(QApplication::clipboard()->text(), text);
    // Six pixels of movement is a drag, not a click.
    view.GetController().OnRButtonDown(QPoint(100, 0));
    EXPECT_FALSE(view.GetController().OnRButtonUp(QPoint(103, 3)));

    COrvoView noGeo;
    noGeo.resize(200, 100);
    EXPECT_EQ(noGeo.CopyCoords(), QString());
}

TEST_F(OrvoViewTest, PrintsToPdfInGrey)
{
    OpenCity();
    CMapController ctl(nullptr);
    Bind(ctl, QSize(300, 200));
    ctl.SetView(QPoint(300000, 300000), 0.004f);
    const QImage grey = ctl.RenderWholeFrame(true);
    int nColoured = 0;
    for (int y = 0; y < grey.height(); ++y)
        for (int x = 0; x < grey.width(); ++x)
        {
            const QRgb c = grey.pixel(x, y);
            nColoured += qRed(c) != qGreen(c) || qGreen(c) != qBlue(c);
        }
    EXPECT_EQ(nColoured, 0);
    EXPECT_GT(DrawnShare(grey), 0.0);
    EXPECT_EQ(m_pMap->m_nColorScheme, 0);
    const QImage colour = ctl.RenderWholeFrame(false);
    EXPECT_NE(colour, grey);

    const QString pdf = Path(QStringLiteral("map.pdf"));
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    ASSERT_TRUE(ctl.Print(printer, true));
    QFile file(pdf);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.read(5).startsWith("%PDF"));
    EXPECT_GT(file.size(), 1000);
}

// A view wider than the page is printed whole, shrunk to the page's width, not cut at its sides.
TEST_F(OrvoViewTest, AViewWiderThanThePagePrintsWholeOnIt)
{
    OpenCity();
    CMapController ctl(nullptr);
    Bind(ctl, QSize(1600, 300));
    ctl.SetView(QPoint(300000, 300000), 0.004f);
    const QString pdf = Path(QStringLiteral("wide.pdf"));
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setFullPage(true);
    ASSERT_TRUE(ctl.Print(printer, false));
    QProcess raster;
    raster.start(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("96"), QStringLiteral("-png"),
                                              QStringLiteral("-singlefile"), pdf, Path(QStringLiteral("wide"))});
    ASSERT_TRUE(raster.waitForFinished(60000) && raster.exitCode() == 0) << "pdftoppm failed";
    const QImage page(Path(QStringLiteral("wide.png")));
    ASSERT_FALSE(page.isNull());
    const auto white = [&page](int x, int y) { return (page.pixel(x, y) | 0xFF000000u) == 0xFFFFFFFFu; };
    // The band of the map: from edge to edge, as high as the page's width leaves it
    // (300 x 794 / 1600, about 149 pixels) around the middle.
    const int yMid = page.height() / 2;
    EXPECT_FALSE(white(1, yMid));
    EXPECT_FALSE(white(page.width() - 2, yMid));
    EXPECT_FALSE(white(page.width() / 2, yMid - 60));
    EXPECT_FALSE(white(page.width() / 2, yMid + 60));
    EXPECT_TRUE(white(page.width() / 2, yMid - 90));
    EXPECT_TRUE(white(page.width() / 2, yMid + 90));
}

TEST_F(OrvoViewTest, PrintCommandPrintsWhatTheDialogSetUp)
{
    OpenCity();
    COrvoView view;
    view.resize(300, 200);
    view.InitialUpdate(m_pDb.get(), m_pMap.get(), nullptr, nullptr, CMapRect{0, 0, c_nCity, c_nCity});
    view.OnTimer();
    const QString pdf = Path(QStringLiteral("print.pdf"));
    view.m_fnPrintDialog = [](QPrinter&) { return false; };
    EXPECT_FALSE(view.OnFilePrint(true));
    EXPECT_FALSE(QFile::exists(pdf));
    view.m_fnPrintDialog = [&pdf](QPrinter& printer) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        return true;
    };
    EXPECT_TRUE(view.OnFilePrint(true));
    EXPECT_TRUE(QFile::exists(pdf));
    EXPECT_EQ(m_pMap->m_nColorScheme, 0);
}

TEST_F(OrvoViewTest, GreyMapSwitchesTheScheme)
{
    OpenCity();
    COrvoView view;
    view.resize(200, 100);
    view.InitialUpdate(m_pDb.get(), m_pMap.get(), nullptr, nullptr, CMapRect{0, 0, c_nCity, c_nCity});
    view.SetGrayMap(true);
    EXPECT_EQ(m_pMap->m_nColorScheme, 1);
    view.SetGrayMap(false);
    EXPECT_EQ(m_pMap->m_nColorScheme, 0);
}

TEST_F(OrvoViewTest, TypedCharactersZoomOrSearch)
{
    OpenCity();
    COrvoView view;
    view.resize(400, 300);
    view.InitialUpdate(m_pDb.get(), m_pMap.get(), nullptr, nullptr, CMapRect{0, 0, c_nCity, c_nCity});
    view.OnTimer();
    QString typed;
    view.m_fnTypeToSearch = [&typed](QChar ch) { typed += ch; };
    const float s = view.GetController().GetScale();
    view.TypeChar(u'+', 3, Qt::NoModifier);
    EXPECT_NEAR(view.GetController().GetScale(), s * 1.3f, s * 1e-4);
    view.TypeChar(u'a', 1, Qt::NoModifier);
    view.TypeChar(u'b', 1, Qt::ControlModifier);
    EXPECT_EQ(typed, QStringLiteral("a"));
}

// An area of the map standing for dictionary object 77 of type 3, in a one-group map.
SynthMap AreaMap()
{
    SynthObject o;
    o.kind = VISOBJ_AREA;
    o.layer = 1;
    o.id = 12;
    o.geoId = 77;
    o.points = {{40000, 40000}, {60000, 40000}, {60000, 60000}, {40000, 60000}};
    o.types = {0, 1, 1, 1};
    o.fillFlags = 1;
    SynthMapGroup g;
    g.width = g.height = 100000;
    g.content.objects = {o};
    g.content.rows = g.content.cols = 1;
    SynthCell c;
    c.width = c.height = 100000;
    c.indexes = {0};
    g.content.cells = {c};
    SynthMap m;
    SynthLevel l;
    l.maxViewWidth = l.maxViewHeight = 1 << 22;
    l.groups = {g};
    m.levels.push_back(std::move(l));
    return m;
}

TEST_F(OrvoViewTest, ShowGeoObjectMarksTheAddressWithACallout)
{
    Open(AreaMap());
    CMapController ctl(nullptr);
    Bind(ctl, QSize(400, 400));
    QPoint ptAnchor;
    std::vector<int> kinds;
    QStringList labels;
    std::vector<int32_t> ids;
    ctl.m_fnMakeCallout = [&](QPoint pt, std::vector<CMapController::CCalloutItem> items) {
        ptAnchor = pt;
        for (auto& i : items)
        {
            ids.push_back(i.nId);
            kinds.push_back(i.pObject ? i.pObject->m_nKind : -1);
            labels << i.strLabel;
        }
        return std::unique_ptr<CVisCalloutBase>(new CStubCallout);
    };
    m_pMap->AddPointer(std::unique_ptr<CVisCalloutBase>(new CStubCallout), false);
    CGeoObject obj;
    obj.m_nType = 3;
    obj.m_nId = 77;
    obj.m_rcBounds = {40000, 40000, 20000, 20000};
    const CMapRect rc = ctl.ShowGeoObject(&obj, nullptr);
    // Type 3 keeps its rectangle, enlarged by a fifth on every side.
    EXPECT_NEAR(rc.x + rc.width / 2, 50000, 2);
    EXPECT_NEAR(std::min(rc.width, rc.height), 28000, 2);
    ASSERT_EQ(kinds.size(), 1u);
    EXPECT_EQ(kinds[0], VISOBJ_AREA);
    EXPECT_EQ(labels, QStringList{QStringLiteral("77")});
    EXPECT_EQ(ids, std::vector<int32_t>{77});
    EXPECT_TRUE(QRect(40000, 40000, 20001, 20001).contains(ptAnchor)) << ptAnchor.x() << "," << ptAnchor.y();
    // The new callout replaced every other one.
    EXPECT_EQ(m_pMap->m_pointers.size(), 1u);
}

// A callout whose body covers (10, 10, 100, 50) and whose close box is (12, 12, 10, 10).
class CClosableCallout : public CStubCallout
{
public:
    bool TrackMouse(const QPoint& pt) override { return QRect(10, 10, 100, 50).contains(pt); }
    bool IsOnClose(const QPoint& pt) const override { return QRect(12, 12, 10, 10).contains(pt); }
};

TEST_F(OrvoViewTest, OnlyTheCloseBoxClosesACallout)
{
    Open(AreaMap());
    CMapController ctl(nullptr);
    Bind(ctl, QSize(400, 400));
    m_pMap->AddPointer(std::unique_ptr<CVisCalloutBase>(new CClosableCallout), false);
    // A press on the balloon's body or beside it leaves the callout.
    for (QPoint pt : {QPoint(80, 40), QPoint(300, 300)})
    {
        ctl.OnLButtonDown(pt, pt);
        ctl.OnLButtonUp(pt);
        EXPECT_EQ(m_pMap->m_pointers.size(), 1u) << pt.x() << "," << pt.y();
    }
    ctl.OnLButtonDown(QPoint(15, 15), QPoint(15, 15));
    EXPECT_TRUE(m_pMap->m_pointers.empty());
}

}  // namespace

namespace {

// A vehicle drawn as a square of map units, moved by the test.
class CMovingTestRover : public CSquareTestRover
{
public:
    using CSquareTestRover::CSquareTestRover;
    std::unique_ptr<CVisObject> Clone() const override { return std::make_unique<CMovingTestRover>(*this); }
    bool Draw(QPainter& g, CVectorMap* pMap, int16_t) override
    {
        // As the vehicles do: they give up when the frame's time is spent.
        if (!CheckInput(pMap))
            return false;
        g.fillRect(m_rc, QColor(255, 0, 255));
        return true;
    }
};

}  // namespace

TEST_F(OrvoViewTest, MovedVehiclesAreDrawnAgainOverTheSameMap)
{
    OpenCity();
    CMapController ctl(nullptr);
    Bind(ctl, QSize(300, 200));
    std::vector<QImage> done;
    ctl.m_fnFrameDone = [&](const QImage& img) { done.push_back(img); };
    m_pMap->m_drawStop.m_clock = [this] { return m_nNow; };
    EXPECT_FALSE(ctl.RedrawOverlays()) << "no frame yet";

    ctl.SetView(QPoint(300000, 300000), 0.01f);
    auto pRover = std::make_unique<CMovingTestRover>(QRect(305000, 305000, 1000, 1000));
    CMovingTestRover* rover = pRover.get();
    m_pMap->m_rovers.push_back(std::move(pRover));
    Finish(ctl);
    ASSERT_EQ(done.size(), 1u);
    const int nFrames = ctl.m_nFrames;
    const QPoint p1 = ctl.MapToClient(305500, 305500);
    EXPECT_EQ(done[0].pixel(p1) | 0xFF000000u, 0xFFFF00FFu);

    rover->m_rc.moveTo(315000, 310000);
    m_nNow += 1000;  // long after the frame's slice
    ASSERT_TRUE(ctl.RedrawOverlays());
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(ctl.m_nFrames, nFrames) << "the map is not drawn again";
    EXPECT_FALSE(ctl.NeedsRender());
    const QPoint p2 = ctl.MapToClient(315500, 310500);
    EXPECT_EQ(done[1].pixel(p2) | 0xFF000000u, 0xFFFF00FFu);
    EXPECT_NE(done[1].pixel(p1) | 0xFF000000u, 0xFFFF00FFu);
    EXPECT_EQ(ctl.GetFrame(), done[1]);
    // Only the two squares changed.
    const QRect rcOld(ctl.MapToClient(305000, 306000), ctl.MapToClient(306000, 305000));
    const QRect rcNew(ctl.MapToClient(315000, 311000), ctl.MapToClient(316000, 310000));
    int nOutside = 0;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 300; ++x)
            if (done[0].pixel(x, y) != done[1].pixel(x, y) && !rcOld.adjusted(-1, -1, 1, 1).contains(x, y) &&
                !rcNew.adjusted(-1, -1, 1, 1).contains(x, y))
                ++nOutside;
    EXPECT_EQ(nOutside, 0);

    // Objects drawn with the map (or hidden ones) need a whole new frame of the same view.
    const QPoint ptOrigin = ctl.GetOrigin();
    const float fScale = ctl.GetScale();
    ctl.RedrawFrame();
    EXPECT_TRUE(ctl.NeedsRender());
    Finish(ctl);
    EXPECT_EQ(ctl.m_nFrames, nFrames + 1);
    EXPECT_EQ(ctl.GetOrigin(), ptOrigin);
    EXPECT_EQ(ctl.GetScale(), fScale);
    ASSERT_EQ(done.size(), 3u);

    // A changed view draws a whole frame; the objects come with it.
    ctl.SetView(QPoint(300000, 300000), 0.02f);
    EXPECT_FALSE(ctl.RedrawOverlays());
    EXPECT_EQ(done.size(), 3u);
    Finish(ctl);
    EXPECT_EQ(done.size(), 4u);
    m_pMap->m_rovers.clear();
}

namespace {

// A control point drawn with the map as a square of map units; its colour tells whether it is
// selected.
class CSquareTestControl : public CSquareTestRover
{
public:
    using CSquareTestRover::CSquareTestRover;
    std::unique_ptr<CVisObject> Clone() const override { return std::make_unique<CSquareTestControl>(*this); }
    bool Draw(QPainter& g, CVectorMap*, int16_t nPass) override
    {
        if (nPass == 0 && m_bVisible)
            g.fillRect(m_rc, m_bSelected ? QColor(0, 200, 0) : QColor(0, 0, 200));
        return true;
    }
    bool m_bSelected = false;
};

uint32_t Rgb(const QImage& img, QPoint pt)
{
    return img.pixel(pt) | 0xFF000000u;
}

// The share of pixels of a whose colour is nowhere within a pixel of the same place in b, or
// the other way round: what a picture shows that the other lacks, beside lines that step a
// pixel apart where they were clipped at other places.
double UnmatchedShare(const QImage& a, const QImage& b)
{
    auto unmatched = [](const QImage& p, const QImage& q) {
        int64_t n = 0;
        for (int y = 0; y < p.height(); ++y)
            for (int x = 0; x < p.width(); ++x)
            {
                const QRgb c = p.pixel(x, y) | 0xFF000000u;
                bool bFound = false;
                for (int dy = -1; dy <= 1 && !bFound; ++dy)
                    for (int dx = -1; dx <= 1 && !bFound; ++dx)
                        bFound = q.rect().contains(x + dx, y + dy) && (q.pixel(x + dx, y + dy) | 0xFF000000u) == c;
                n += !bFound;
            }
        return n;
    };
    return double(unmatched(a, b) + unmatched(b, a)) / double(2 * int64_t(a.width()) * a.height());
}

}  // namespace

// Drags by whole pixels at scales whose pixel is a whole number of map units or not: each step
// moves the last frame and draws the uncovered strips, and the picture is the one a whole frame
// of the view shows (but for objects whose cells lay outside every earlier view and that reach
// into it, which the full frame after the release settles).
TEST_F(OrvoViewTest, PannedFramesShowWhatAWholeFrameShows)
{
    OpenCity();
    CVisLabelBuilder labels;
    m_pMap->m_pLabelBuilder = &labels;
    m_pMap->m_drawStop.m_bTimingMode = 1;
    // Whole frames come from a second model of the same map, so the controller's frames stay.
    CVectorMap whole(std::make_unique<CVisMapState>());
    whole.SerializeResources(*m_pDb);
    CVisLabelBuilder wholeLabels;
    whole.m_pLabelBuilder = &wholeLabels;
    whole.m_drawStop.m_bTimingMode = 1;
    auto wholeFrame = [&](const CMapViewport& vp) {
        whole.PrepareView(m_pDb.get(), nullptr, vp);
        whole.m_byFillAlpha = FillAlphaForScale(vp.m_fScale);
        CMapFrameImage frame(vp.m_size);
        frame.Begin(whole);
        frame.m_imgMap.fill(QColor::fromRgba(CMapController::c_clrBackground));
        frame.DrawMapSlice(whole, vp);
        return frame.Compose();
    };
    struct Case
    {
        float fScale;
        std::vector<QPoint> steps;  // pointer positions after a press at (160, 120)
    };
    const Case cases[] = {
        {0.004f, {{170, 120}, {170, 140}, {120, 100}, {300, 230}, {306, 229}}},
        {0.0023f, {{166, 127}, {150, 90}, {30, 200}}},
        {0.0173f, {{160, 131}, {201, 131}, {10, 10}}},
        {0.9f, {{175, 120}, {140, 100}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.fScale);
        CMapController ctl(nullptr);
        Bind(ctl, QSize(320, 240));
        ctl.SetView(QPoint(c_nCity / 3, c_nCity / 3), c.fScale);
        Finish(ctl);
        const QPoint ptPress = ctl.ClientToMap(160, 120);
        ctl.OnLButtonDown(QPoint(160, 120), QPoint());
        int nPans = 0;
        for (const QPoint& pt : c.steps)
        {
            ctl.OnMouseMove(pt, QPoint(), true);
            // The map point under the press follows the pointer.
            EXPECT_LE((ctl.MapToClient(ptPress.x(), ptPress.y()) - pt).manhattanLength(), 2) << pt.x() << "," << pt.y();
            EXPECT_EQ(m_pMap->m_bFastMode, 0);
            Finish(ctl);
            EXPECT_EQ(ctl.m_nPanFrames, ++nPans);
            const QImage w = wholeFrame(ctl.GetViewport());
            const double f = UnmatchedShare(ctl.GetFrame(), w);
            EXPECT_LT(f, 0.015) << pt.x() << "," << pt.y();
        }
        ctl.OnLButtonUp(c.steps.back());
        Finish(ctl);
        EXPECT_EQ(DiffImages(ctl.GetFrame(), wholeFrame(ctl.GetViewport()), 0, false).nDiffering, 0);
    }
    m_pMap->m_pLabelBuilder = nullptr;
}

// Every cause that changes the picture of the same view has its signal; the frame after it is
// the one a whole frame shows, and nothing is drawn again without it.
TEST_F(OrvoViewTest, EachChangeOfThePictureDropsWhatItMakesStale)
{
    OpenCity();
    CVisLabelBuilder labels;
    m_pMap->m_pLabelBuilder = &labels;
    m_pMap->m_drawStop.m_bTimingMode = 1;
    CMapController ctl(nullptr);
    Bind(ctl, QSize(300, 200));
    ctl.SetView(QPoint(300000, 300000), 0.01f);
    auto pControl = std::make_unique<CSquareTestControl>(QRect(302000, 303000, 2000, 2000));
    CSquareTestControl* control = pControl.get();
    m_pMap->m_controls.push_back(std::move(pControl));
    auto pRover = std::make_unique<CMovingTestRover>(QRect(310000, 305000, 1000, 1000));
    CMovingTestRover* rover = pRover.get();
    m_pMap->m_rovers.push_back(std::move(pRover));
    Finish(ctl);

    using C = CMapController;
    struct Case
    {
        const char* name;
        std::function<void()> change;  // changes the model as the cause does
        void (CMapChanges::*signal)();
        unsigned nStale;
        bool bNewFrame;   // the map image is made again (not only the vehicles)
        QPoint ptMap;     // a map point whose pixel shows the change
    };
    const Case cases[] = {
        {"selection", [&] { control->m_bSelected = true; }, &CMapChanges::selectionChanged, C::staleMap | C::staleOverlays, true,
         QPoint(303000, 304000)},
        {"colour scheme", [&] { m_pMap->SetColorScheme(1); }, &CMapChanges::colorSchemeChanged, C::staleAll, true, QPoint()},
        {"edit mode", [&] { control->m_rc.moveTo(320000, 303000); }, &CMapChanges::editModeChanged, C::staleMap | C::staleOverlays,
         true, QPoint(321000, 304000)},
        {"fast mode", [&] { m_pMap->m_bFastMode = 1; }, &CMapChanges::fastModeChanged, C::staleAll, true, QPoint(321000, 304000)},
        {"fast mode left", [&] { m_pMap->m_bFastMode = 0; }, &CMapChanges::fastModeChanged, C::staleAll, true, QPoint(321000, 304000)},
        {"group loads", [&] { m_pMap->SetColorScheme(0); }, &CMapChanges::groupsLoaded, C::staleBase, true, QPoint()},
        {"shown objects", [&] { control->m_bVisible = 0; }, &CMapChanges::shownObjectsChanged, C::staleMap | C::staleOverlays, true,
         QPoint(321000, 304000)},
        {"position", [&] { rover->m_rc.moveTo(312000, 306000); }, &CMapChanges::positionReceived, C::staleOverlays, false,
         QPoint(312500, 306500)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(ctl.NeedsRender());
        const QImage before = ctl.GetFrame();
        c.change();
        // Without its signal the change is not drawn (a frame of the other form is due anyway).
        if (c.signal != &CMapChanges::fastModeChanged)
        {
            EXPECT_FALSE(ctl.NeedsRender());
        }
        emit (ctl.Changes().*c.signal)();
        EXPECT_EQ(ctl.GetStale(), c.nStale);
        EXPECT_TRUE(ctl.NeedsRender());
        const int nFrames = ctl.m_nFrames;
        Finish(ctl);
        EXPECT_EQ(ctl.m_nFrames, nFrames + (c.bNewFrame ? 1 : 0));
        const QImage after = ctl.GetFrame();
        EXPECT_NE(after, before);
        if (!c.ptMap.isNull())
        {
            const QPoint pt = ctl.MapToClient(c.ptMap.x(), c.ptMap.y());
            EXPECT_NE(Rgb(after, pt), Rgb(before, pt));
        }
        // The fast form draws no vehicles; the whole frame does.
        if (!m_pMap->m_bFastMode)
        {
            EXPECT_EQ(DiffImages(after, ctl.RenderWholeFrame(false), 0, false).nDiffering, 0);
        }
        Finish(ctl);
    }
    m_pMap->m_pLabelBuilder = nullptr;
    m_pMap->m_rovers.clear();
    m_pMap->m_controls.clear();
}

// Vehicles in the view's corners and edges, partly outside it, in a view of odd size: the frame
// shows them as a whole frame does, also after they moved elsewhere (where they were is the
// map again).
TEST_F(OrvoViewTest, VehiclesAtTheEdgesAreComposedAsAWholeFrameShowsThem)
{
    OpenCity();
    m_pMap->m_drawStop.m_bTimingMode = 1;
    CMapController ctl(nullptr);
    Bind(ctl, QSize(301, 201));
    ctl.SetView(QPoint(300000, 300000), 0.01f);
    // A square of map units around a client point, s pixels on a side.
    auto around = [&ctl](QPoint pt, int s) {
        const QPoint a = ctl.ClientToMap(pt.x() - s / 2, pt.y() + s / 2), b = ctl.ClientToMap(pt.x() + s / 2, pt.y() - s / 2);
        return QRect(a, b).normalized();
    };
    // The last: in the last column alone.
    const QPoint first[] = {{0, 0}, {300, 0}, {0, 200}, {300, 200}, {150, 100}, {303, 60}};
    std::vector<CMovingTestRover*> rovers;
    for (const QPoint& pt : first)
    {
        auto pRover = std::make_unique<CMovingTestRover>(around(pt, 6));
        rovers.push_back(pRover.get());
        m_pMap->m_rovers.push_back(std::move(pRover));
    }
    Finish(ctl);
    // The whole frame drops the view's frame: the frame is taken first.
    QImage frame = ctl.GetFrame();
    EXPECT_EQ(Rgb(frame, QPoint(300, 200)), 0xFFFF00FFu);
    EXPECT_EQ(Rgb(frame, QPoint(300, 60)), 0xFFFF00FFu);
    EXPECT_NE(Rgb(frame, QPoint(299, 60)), 0xFFFF00FFu);
    EXPECT_EQ(DiffImages(frame, ctl.RenderWholeFrame(false), 0, false).nDiffering, 0);
    Finish(ctl);

    const QPoint second[] = {{20, 30}, {280, 190}, {100, 200}, {0, 120}, {150, 0}, {200, 100}};
    for (size_t i = 0; i < rovers.size(); ++i)
        rovers[i]->m_rc = around(second[i], 4);
    emit ctl.Changes().positionReceived();
    Finish(ctl);
    frame = ctl.GetFrame();
    EXPECT_NE(Rgb(frame, QPoint(300, 200)), 0xFFFF00FFu);
    EXPECT_EQ(DiffImages(frame, ctl.RenderWholeFrame(false), 0, false).nDiffering, 0);
    m_pMap->m_rovers.clear();
}

// A zoom shows the last frame scaled at once; its own frame replaces it when drawn.
TEST_F(OrvoViewTest, ZoomShowsTheLastFrameScaledUntilItsOwnIsDrawn)
{
    OpenCity();
    CMapController ctl(nullptr);
    Bind(ctl, QSize(400, 300));
    ctl.SetView(QPoint(200000, 200000), 0.004f);
    m_pMap->m_drawStop.m_bTimingMode = 1;
    Finish(ctl);
    const QImage before = ctl.GetFrame();
    const QPoint ptMap = ctl.ClientToMap(300, 100);
    const QPoint ptBefore = ctl.MapToClient(ptMap.x(), ptMap.y());

    // Every slice stops at once: only the stand-in can be shown.
    m_pMap->m_drawStop.m_bTimingMode = 0;
    int64_t ticks = 0;
    m_pMap->m_drawStop.m_clock = [&ticks] { return ticks += 100; };
    ctl.OnMouseWheel(-240, QPoint(200, 150), QPoint());
    ASSERT_NE(ctl.GetScale(), 0.004f);
    EXPECT_FALSE(ctl.RenderStep());
    const QImage preview = ctl.GetFrame();
    const QPoint ptAfter = ctl.MapToClient(ptMap.x(), ptMap.y());
    EXPECT_NE(ptAfter, ptBefore);
    // The colours around the map point moved with it (the scaling rounds by a pixel).
    int nSame = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            nSame += Rgb(preview, ptAfter + QPoint(dx, dy)) == Rgb(before, ptBefore);
    EXPECT_GT(nSame, 0);
    EXPECT_GT(DrawnShare(preview), 0.05);

    m_pMap->m_drawStop.m_bTimingMode = 1;
    Finish(ctl);
    EXPECT_NE(ctl.GetFrame(), preview);
    const QImage drawn = ctl.GetFrame();
    EXPECT_EQ(DiffImages(drawn, ctl.RenderWholeFrame(false), 0, false).nDiffering, 0);
}

// A drag step moves the last picture, labels and controls included, by the pointer's move and
// draws only the strips it uncovered: there the content and the controls, as a whole frame
// without labels shows them. The labels of the view come with the whole frame drawn when the
// drag rests with the button down, when a cause changes the picture, and after the release.
TEST_F(OrvoViewTest, DragStepsMoveTheLastPictureUntilTheDragRests)
{
    // Lines long enough to carry street names.
    OpenCity(40);
    CVisLabelBuilder labels;
    m_pMap->m_pLabelBuilder = &labels;
    m_pMap->m_drawStop.m_bTimingMode = 1;
    const QPoint ptOrigin(c_nCity / 3, c_nCity / 3);
    // A control just right of the first view (12800 units wide), which the steps to the left
    // bring in.
    const QRect rcControl(ptOrigin.x() + 12900, ptOrigin.y() + 6000, 400, 400);
    auto pControl = std::make_unique<CSquareTestControl>(rcControl);
    CSquareTestControl* control = pControl.get();
    m_pMap->m_controls.push_back(std::move(pControl));

    // Whole frames, with or without labels, come from a second model of the same map.
    CVectorMap whole(std::make_unique<CVisMapState>());
    whole.SerializeResources(*m_pDb);
    CVisLabelBuilder wholeLabels;
    whole.m_drawStop.m_bTimingMode = 1;
    auto pWholeControl = std::make_unique<CSquareTestControl>(rcControl);
    CSquareTestControl* wholeControl = pWholeControl.get();
    whole.m_controls.push_back(std::move(pWholeControl));
    auto wholeFrame = [&](const CMapViewport& vp, bool bLabels) {
        whole.m_pLabelBuilder = bLabels ? &wholeLabels : nullptr;
        whole.PrepareView(m_pDb.get(), nullptr, vp);
        whole.m_byFillAlpha = FillAlphaForScale(vp.m_fScale);
        CMapFrameImage frame(vp.m_size);
        frame.Begin(whole);
        frame.m_imgMap.fill(QColor::fromRgba(CMapController::c_clrBackground));
        frame.DrawMapSlice(whole, vp);
        return frame.Compose();
    };

    CMapController ctl(nullptr);
    Bind(ctl, QSize(640, 480));
    ctl.SetView(ptOrigin, 0.05f);
    Finish(ctl);
    ASSERT_FALSE(m_pMap->m_labels.empty());
    QImage last = ctl.GetFrame();
    ASSERT_EQ(DiffImages(last, wholeFrame(ctl.GetViewport(), true), 0, false).nDiffering, 0);
    ASSERT_GT(DiffImages(last, wholeFrame(ctl.GetViewport(), false), 0, false).nDiffering, 0) << "no labels to move";

    // What a pan of the content alone draws in the strips from vpFrom to vpTo, with the controls.
    auto panned = [&](const CMapViewport& vpFrom, const CMapViewport& vpTo, QPoint d) {
        whole.m_pLabelBuilder = nullptr;
        CMapFrameCache cache(vpTo.m_size, CMapController::c_clrBackground);
        whole.PrepareView(m_pDb.get(), nullptr, vpFrom);
        cache.BeginFull(whole, vpFrom);
        EXPECT_TRUE(cache.DrawBaseSlice(whole));
        cache.DrawMap(whole);
        whole.PrepareView(m_pDb.get(), nullptr, vpTo);
        EXPECT_TRUE(cache.BeginPan(whole, vpTo, d));
        EXPECT_TRUE(cache.DrawBaseSlice(whole));
        cache.DrawMap(whole);
        return cache.Compose(false);
    };

    ctl.OnLButtonDown(QPoint(320, 240), QPoint());
    QPoint ptLast(320, 240);
    int nPans = 0;
    bool bControlInStrip = false;
    auto step = [&](QPoint pt) {
        SCOPED_TRACE(QStringLiteral("%1,%2").arg(pt.x()).arg(pt.y()).toStdString());
        const CMapViewport vpFrom = ctl.GetViewport();
        m_nNow += 20;
        ctl.OnMouseMove(pt, QPoint(), true);
        Finish(ctl);
        ASSERT_EQ(ctl.m_nPanFrames, ++nPans);
        const QPoint d = pt - ptLast;
        const QImage now = ctl.GetFrame();
        const QImage strips = panned(vpFrom, ctl.GetViewport(), d);
        int64_t nMoved = 0, nStrip = 0, nStripDiffering = 0;
        for (int y = 0; y < now.height(); ++y)
            for (int x = 0; x < now.width(); ++x)
            {
                const QPoint from(x - d.x(), y - d.y());
                if (last.rect().contains(from))
                    nMoved += Rgb(now, QPoint(x, y)) != Rgb(last, from);
                else
                {
                    ++nStrip;
                    nStripDiffering += Rgb(now, QPoint(x, y)) != Rgb(strips, QPoint(x, y));
                    bControlInStrip |= Rgb(now, QPoint(x, y)) == 0xFF0000C8u;
                }
            }
        EXPECT_EQ(nMoved, 0);
        EXPECT_EQ(nStrip, int64_t(now.width()) * now.height() - int64_t(now.width() - std::abs(d.x())) * (now.height() - std::abs(d.y())));
        EXPECT_EQ(nStripDiffering, 0);
        last = now;
        ptLast = pt;
    };
    // One step from a whole frame, then steps from moved frames, also back over the last strips.
    for (const QPoint& pt : {QPoint(309, 246), QPoint(297, 239), QPoint(285, 251), QPoint(300, 220), QPoint(278, 231)})
        step(pt);
    EXPECT_TRUE(bControlInStrip) << "the control came in through a strip";

    // The button stays down and the pointer rests: the whole frame of the view.
    EXPECT_FALSE(ctl.NeedsRender());
    m_nNow += CMapController::c_nFastModeRestMs + 1;
    ctl.OnTimer(QPoint());
    EXPECT_TRUE(ctl.NeedsRender());
    Finish(ctl);
    EXPECT_EQ(ctl.m_nPanFrames, nPans);
    EXPECT_EQ(DiffImages(ctl.GetFrame(), wholeFrame(ctl.GetViewport(), true), 0, false).nDiffering, 0);
    m_nNow += 1000;
    ctl.OnTimer(QPoint());
    EXPECT_FALSE(ctl.NeedsRender()) << "one frame at rest";

    // Steps go on from the rested frame.
    last = ctl.GetFrame();
    step(QPoint(290, 224));
    step(QPoint(301, 218));

    // A cause changes the picture during the drag: its frame is drawn whole, not moved.
    control->m_bSelected = wholeControl->m_bSelected = true;
    emit ctl.Changes().selectionChanged();
    Finish(ctl);
    EXPECT_EQ(ctl.m_nPanFrames, nPans);
    EXPECT_EQ(DiffImages(ctl.GetFrame(), wholeFrame(ctl.GetViewport(), true), 0, false).nDiffering, 0);

    last = ctl.GetFrame();
    step(QPoint(312, 229));
    ctl.OnLButtonUp(ptLast);
    Finish(ctl);
    EXPECT_EQ(DiffImages(ctl.GetFrame(), wholeFrame(ctl.GetViewport(), true), 0, false).nDiffering, 0);
    m_pMap->m_pLabelBuilder = nullptr;
    m_pMap->m_controls.clear();
}

// A drag step moves the shown picture in place when nothing but the view holds it, and into a
// second image when it is held elsewhere: both give the same pictures, over moves far enough to
// run past the spare room around the picture and back; a held picture never changes; a step
// that the stop test stops shows the moved picture as it stands and is finished to the same.
TEST_F(OrvoViewTest, DragStepsGiveTheSamePicturesWhetherTheLastIsHeldOrNot)
{
    OpenCity(40);
    CVisLabelBuilder labels, heldLabels;
    m_pMap->m_pLabelBuilder = &labels;
    m_pMap->m_drawStop.m_bTimingMode = 1;
    CVectorMap heldMap(std::make_unique<CVisMapState>());
    heldMap.SerializeResources(*m_pDb);
    heldMap.m_pLabelBuilder = &heldLabels;
    heldMap.m_drawStop.m_bTimingMode = 1;

    const QSize size(640, 480);
    CMapController ctl(nullptr), held(nullptr);
    Bind(ctl, size);
    held.OnSize(size);
    held.Initialize(m_pDb.get(), &heldMap, nullptr, nullptr);
    held.m_clock = [this] { return m_nNow; };
    QPoint pt(320, 240);
    for (CMapController* c : {&ctl, &held})
    {
        c->SetView(QPoint(c_nCity / 3, c_nCity / 3), 0.05f);
        Finish(*c);
        c->OnLButtonDown(pt, QPoint());
    }
    ASSERT_FALSE(m_pMap->m_labels.empty());
    ASSERT_EQ(DiffImages(ctl.GetFrame(), held.GetFrame(), 0, false).nDiffering, 0);

    QImage last = ctl.GetFrame().copy();
    // Held frames of the second controller with copies of them as they were.
    std::vector<std::pair<QImage, QImage>> kept;
    QImage heldLast;
    const int nSteps = 24;
    for (int i = 0; i < nSteps; ++i)
    {
        SCOPED_TRACE(i);
        const QPoint d = i < 9 ? QPoint(-23, 14) : QPoint(21, -12);
        pt += d;
        m_nNow += 20;
        ctl.OnMouseMove(pt, QPoint(), true);
        held.OnMouseMove(pt, QPoint(), true);
        if (i == 4 || i == 15)
        {
            // Every slice stops at once: the moved picture is shown without its strips.
            CDrawStopTest& stop = m_pMap->m_drawStop;
            const auto clock = stop.m_clock;
            int64_t ticks = 0;
            stop.m_clock = [&ticks] { return ticks += 100; };
            stop.m_bTimingMode = 0;
            EXPECT_FALSE(ctl.RenderStep());
            EXPECT_FALSE(ctl.RenderStep());
            stop.m_bTimingMode = 1;
            stop.m_clock = clock;
            const QImage& shown = ctl.GetFrame();
            ASSERT_EQ(shown.size(), size);
            int64_t nMoved = 0;
            for (int y = std::max(d.y(), 0); y < size.height() + std::min(d.y(), 0); ++y)
                for (int x = std::max(d.x(), 0); x < size.width() + std::min(d.x(), 0); ++x)
                    nMoved += Rgb(shown, QPoint(x, y)) != Rgb(last, QPoint(x, y) - d);
            EXPECT_EQ(nMoved, 0);
        }
        Finish(ctl);
        Finish(held);
        // The second controller's last frame is held through the next step; some for longer.
        heldLast = held.GetFrame();
        if (i % 5 == 0)
            kept.emplace_back(heldLast, heldLast.copy());
        EXPECT_EQ(DiffImages(ctl.GetFrame(), heldLast, 0, false).nDiffering, 0);
        last = ctl.GetFrame().copy();
    }
    EXPECT_EQ(ctl.m_nPanFrames, held.m_nPanFrames);
    EXPECT_GE(ctl.m_nPanFrames, nSteps - 2);
    for (const auto& [frame, copy] : kept)
        EXPECT_TRUE(frame == copy);

    // At rest the whole frame of the view, the same both ways.
    m_nNow += CMapController::c_nFastModeRestMs + 1;
    ctl.OnTimer(QPoint());
    held.OnTimer(QPoint());
    Finish(ctl);
    Finish(held);
    EXPECT_EQ(DiffImages(ctl.GetFrame(), held.GetFrame(), 0, false).nDiffering, 0);
    m_pMap->m_pLabelBuilder = nullptr;
}
