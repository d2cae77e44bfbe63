#include "MapController.h"

#include "core/GeoMapping.h"
#include "core/Log.h"
#include "map/MapDb.h"
#include "map/MapFrameImage.h"
#include "map/MapGroup.h"
#include "map/VectorMap.h"
#include "mapcontent/GeoBuilding.h"
#include "mapcontent/GeoObject.h"
#include "mapcontent/MapTipContent.h"
#include "mapcontent/MapTipHitContent.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPainter>
#include <QPrinter>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

namespace {

constexpr float c_fGeoEpsilon = 1.1920929e-7f;

int32_t Trunc(double v)
{
    if (!(v == v))
        return 0;
    return int32_t(std::clamp(v, -2147483648.0, 2147483647.0));
}

}  // namespace

uint8_t FillAlphaForScale(float s)
{
    static const struct { float fLimit; uint8_t byAlpha; } table[] = {
        {1.0f, 20}, {1.2f, 40}, {1.3f, 60}, {1.4f, 80}, {1.5f, 100}, {1.6f, 120}, {2.0f, 140},
        {2.5f, 160}, {3.0f, 180}, {3.5f, 200}, {4.0f, 220}, {4.5f, 230}, {6.0f, 240}, {8.0f, 250}};
    for (const auto& e : table)
        if (s < e.fLimit)
            return e.byAlpha;
    return 255;
}

CMapController::CMapController(QWidget* pView) : m_pView(pView), m_pHover(std::make_unique<CMapTipContent>())
{
    auto on = [this](void (CMapChanges::*signal)(), unsigned nStale) {
        QObject::connect(&m_changes, signal, &m_changes, [this, nStale] { MarkStale(nStale); });
    };
    on(&CMapChanges::selectionChanged, staleMap | staleOverlays);
    on(&CMapChanges::colorSchemeChanged, staleAll);
    on(&CMapChanges::editModeChanged, staleMap | staleOverlays);
    on(&CMapChanges::fastModeChanged, staleAll);
    on(&CMapChanges::groupsLoaded, staleBase);
    on(&CMapChanges::shownObjectsChanged, staleMap | staleOverlays);
    on(&CMapChanges::positionReceived, staleOverlays);
}

CMapController::~CMapController() = default;

int64_t CMapController::Now() const
{
    if (m_clock)
        return m_clock();
    static QElapsedTimer timer = [] { QElapsedTimer t; t.start(); return t; }();
    return timer.elapsed();
}

void CMapController::Initialize(CMapDb* pMapDb, CVectorMap* pVectorMap, CGeoDict* pDict, const CGeoMapping* pGeo)
{
    m_pMapDb = pMapDb;
    m_pVectorMap = pVectorMap;
    m_pGeoDict = pDict;
    m_pGeo = pGeo;
    if (m_pView)
        m_szClient = m_pView->size();
    if (!m_pVectorMap)
        return;
    int w = 0, h = 0;
    m_pVectorMap->GetFullViewSize(w, h);
    m_szFullView = QSize(w, h);
    m_fScale = GetFitScale();
    m_ptOrigin = ClampOrigin(m_ptOrigin);
    m_ptSubUnit = {};
    m_bViewChanged = true;
    m_nStale = staleAll;
}

QPoint CMapController::MapToClient(int32_t x, int32_t y) const
{
    return QPoint(Trunc((double(x) - m_ptOrigin.x() - m_ptSubUnit.x()) * m_fScale),
                  Trunc(m_szClient.height() - (double(y) - m_ptOrigin.y() - m_ptSubUnit.y()) * m_fScale));
}

QPoint CMapController::ClientToMap(int32_t x, int32_t y) const
{
    return QPoint(Trunc(double(x) / m_fScale + m_ptSubUnit.x()) + m_ptOrigin.x(),
                  Trunc(double(m_szClient.height() - y) / m_fScale + m_ptSubUnit.y()) + m_ptOrigin.y());
}

CMapRect CMapController::GetViewRect() const
{
    return {m_ptOrigin.x(), m_ptOrigin.y(), Trunc(m_szClient.width() / double(m_fScale)),
            Trunc(m_szClient.height() / double(m_fScale))};
}

float CMapController::GetFitScale() const
{
    const double fw = m_szFullView.width(), fh = m_szFullView.height();
    const double cw = m_szClient.width(), ch = m_szClient.height();
    if (fw <= 0 || fh <= 0 || cw <= 0 || ch <= 0)
        return 1.0f;
    const float s = fh / fw > ch / cw ? float(ch / fh) : float(cw / fw);
    // A map smaller than a few pixels would otherwise ask for an endless zoom.
    return std::min(s, c_fMaxScale);
}

QPoint CMapController::ClampOrigin(QPoint pt) const
{
    const CMapRect view = GetViewRect();
    return ClampOrigin(pt, QSize(view.width, view.height));
}

QPoint CMapController::ClampOrigin(QPoint pt, QSize szView) const
{
    if (!m_pVectorMap || m_pVectorMap->m_levels.empty())
        return pt;
    const CMapRect& rc = m_pVectorMap->m_rcMap;
    const CMapRect view{pt.x(), pt.y(), szView.width(), szView.height()};
    // On each axis the view stays within the map and its margin; where the view is the larger,
    // the map stands in its middle instead of against one edge.
    auto clamp = [](int64_t v, int64_t nLow, int64_t nSize, int64_t nView) {
        const int64_t lo = nLow - 500, hi = nLow + nSize + 500;
        if (nView >= hi - lo)
            return nLow + nSize / 2 - nView / 2;
        return std::clamp(v, lo, hi - nView);
    };
    const int64_t x = clamp(pt.x(), rc.x, rc.width, view.width);
    const int64_t y = clamp(pt.y(), rc.y, rc.height, view.height);
    return QPoint(int(std::clamp<int64_t>(x, INT32_MIN, INT32_MAX)), int(std::clamp<int64_t>(y, INT32_MIN, INT32_MAX)));
}

CMapRect CMapController::LimitZoomOut(const CMapRect& rc) const
{
    if (!m_pVectorMap || m_szClient.isEmpty() || m_szFullView.isEmpty() || rc.width <= 0 || rc.height <= 0)
        return rc;
    const float fFit = GetFitScale();
    const double s = std::min({m_szClient.height() / double(rc.height), m_szClient.width() / double(rc.width),
                               double(c_fMaxShowScale)});
    if (s >= fFit)
        return rc;
    const int64_t cx = int64_t(rc.x) + rc.width / 2, cy = int64_t(rc.y) + rc.height / 2;
    // Already there (the fit scale shown through a rectangle comes back a hair above it, in
    // whole map units) with rc's middle in view: the view stays.
    const CMapRect view = GetViewRect();
    if (m_fScale <= fFit * 1.001f && view.x <= cx && cx <= int64_t(view.x) + view.width && view.y <= cy &&
        cy <= int64_t(view.y) + view.height)
        return view;
    const QSize szView(Trunc(m_szClient.width() / double(fFit)), Trunc(m_szClient.height() / double(fFit)));
    const QPoint pt = ClampOrigin(QPoint(int(std::clamp<int64_t>(cx - szView.width() / 2, INT32_MIN, INT32_MAX)),
                                         int(std::clamp<int64_t>(cy - szView.height() / 2, INT32_MIN, INT32_MAX))),
                                  szView);
    return {pt.x(), pt.y(), szView.width(), szView.height()};
}

void CMapController::SetView(QPoint ptOrigin, float fScale)
{
    m_ptOrigin = ptOrigin;
    m_ptSubUnit = {};
    m_fScale = std::clamp(fScale, 1e-9f, c_fMaxScale);
    m_bViewChanged = true;
    Invalidate();
}

void CMapController::Invalidate()
{
    if (m_pView)
        m_pView->update();
}

void CMapController::SetGeoView()
{
    if (!m_pGeo)
        return;
    const CMapRect rc = GetViewRect();
    m_rcGeoView = m_pGeo->MapRectToGeo(rc.x, rc.y, rc.width, rc.height);
}

CMapRect CMapController::ShowRect(const CMapRect& rc, const CF2DRectF& rcGeo)
{
    if (m_szClient.width() > 0 && m_szClient.height() > 0)
    {
        // A zero side leaves the other side (or the cap) to decide.
        const double sh = rc.height > 0 ? m_szClient.height() / double(rc.height) : c_fMaxShowScale;
        const double sw = rc.width > 0 ? m_szClient.width() / double(rc.width) : c_fMaxShowScale;
        const double s = std::min({sh, sw, double(c_fMaxShowScale)});
        // The float nearest the fit may lie above it and show a unit less than the rectangle: a
        // view shown again (the last view at the next start) would shrink by a unit every time.
        // The float at or below it shows the whole rectangle, and a view rectangle as it is.
        float f = float(s);
        if (double(f) > s)
            f = std::nextafter(f, 0.0f);
        m_fScale = std::max(f, 1e-9f);
    }
    // An empty client area keeps the scale: a fit into nothing would make it zero.
    const int64_t cx = int64_t(rc.x) + rc.width / 2, cy = int64_t(rc.y) + rc.height / 2;
    const int64_t hw = Trunc(m_szClient.width() / double(m_fScale)) / 2, hh = Trunc(m_szClient.height() / double(m_fScale)) / 2;
    m_ptOrigin = QPoint(int(std::clamp<int64_t>(cx - hw, INT32_MIN, INT32_MAX)), int(std::clamp<int64_t>(cy - hh, INT32_MIN, INT32_MAX)));
    m_ptSubUnit = {};
    m_bViewChanged = true;
    Invalidate();
    if (rcGeo.width > c_fGeoEpsilon && rcGeo.height > c_fGeoEpsilon)
        m_rcGeoView = rcGeo;
    else
        SetGeoView();
    return GetViewRect();
}

CMapRect CMapController::CenterAt(int32_t x, int32_t y)
{
    m_ptOrigin = QPoint(x - Trunc(m_szClient.width() / double(m_fScale) / 2), y - Trunc(m_szClient.height() / double(m_fScale) / 2));
    m_ptSubUnit = {};
    m_bViewChanged = true;
    Invalidate();
    SetGeoView();
    return GetViewRect();
}

CMapRect CMapController::ShowGeoObject(const CGeoObject* pObject, const CGeoBuilding* pBuilding)
{
    if (!pObject)
        return {};
    const CGeoRect& b = pObject->m_rcBounds;
    CMapRect rc{b.left, b.top, b.width, b.height};
    auto square = [](int64_t cx, int64_t cy, int32_t side) {
        return CMapRect{int32_t(cx - side / 2), int32_t(cy - side / 2), side, side};
    };
    const int nType = pObject->m_nType;
    const bool bKeepsRect = nType == 3 || nType == 4 || nType == 6 || nType == 21;
    if (pBuilding && !pBuilding->m_ptMap.isNull())
        rc = square(pBuilding->m_ptMap.x(), pBuilding->m_ptMap.y(), 1600);
    else if (nType == 5)
        rc = square(int64_t(rc.x) + rc.width / 2, int64_t(rc.y) + rc.height / 2, 20000);
    else if (!bKeepsRect)
        rc = square(int64_t(rc.x) + rc.width / 2, int64_t(rc.y) + rc.height / 2, 200000);
    if (rc.IsNull())
        return {};
    const int32_t dx = rc.width / 5, dy = rc.height / 5;
    const CMapRect rcShow{rc.x - dx, rc.y - dy, rc.width + 2 * dx, rc.height + 2 * dy};
    CMapRect rcView = ShowRect(rcShow);
    if (!m_pVectorMap)
        return rcView;
    // The groups of the shown area are chosen before their objects are looked for.
    ApplyView();

    std::vector<CVisObject*> found;
    m_pVectorMap->FindGeoObjects(nType, pObject->m_nId, pBuilding ? pBuilding->m_nId : -1, found);
    const int64_t cx = int64_t(rcShow.x) + rcShow.width / 2, cy = int64_t(rcShow.y) + rcShow.height / 2;
    bool bFound = false;
    QPoint ptBest;
    double fBest = std::numeric_limits<double>::max();
    for (CVisObject* p : found)
    {
        const QPoint pt = p->GetVisibleCentre(pObject->m_nId, rcShow);
        const double d = std::hypot(double(pt.x() - cx), double(pt.y() - cy));
        if (d < fBest)
        {
            fBest = d;
            ptBest = pt;
            bFound = true;
        }
    }
    if (!bFound)
        return {};
    if (m_fnMakeCallout)
    {
        std::vector<CCalloutItem> items;
        for (CVisObject* p : found)
        {
            QString strLabel;
            if (pBuilding)
                strLabel = pBuilding->GetText();
            else if (p->m_nKind == 10)
                strLabel = pObject->GetName();
            else
                strLabel = QString::number(pObject->m_nId);
            const int32_t nId = p->m_nKind == VISOBJ_BUILDING ? (pBuilding ? pBuilding->m_nId : pObject->m_nId) : p->m_nGeoId;
            items.push_back({p->Clone(), strLabel, nId});
        }
        if (auto pCallout = m_fnMakeCallout(ptBest, std::move(items)))
            m_pVectorMap->AddPointer(std::move(pCallout), true);
    }
    if (pBuilding || bKeepsRect)
        rcView = ShowRect(rcShow);
    else
        rcView = ShowRect(square(cx, cy, 200000));
    return rcView;
}

CMapViewport CMapController::Viewport() const
{
    return CMapViewport(m_szClient, m_ptOrigin, m_fScale, m_ptSubUnit);
}

void CMapController::MarkStale(unsigned nStale)
{
    m_nStale |= nStale;
    if (nStale & (staleMap | staleBase))
        m_bMapChanged = true;
    Invalidate();
}

void CMapController::SetFastMode(bool bFast)
{
    if (!m_pVectorMap || (m_pVectorMap->m_bFastMode != 0) == bFast)
        return;
    m_pVectorMap->m_bFastMode = bFast ? 1 : 0;
    emit m_changes.fastModeChanged();
}

bool CMapController::CanPanTo(const CMapViewport& viewport) const
{
    QPoint d;
    return m_pFrame && (m_pFrame->CanPan() || m_pFrame->CanMove()) && !m_bFrameInProgress && !(m_nStale & staleBase) && m_pVectorMap &&
           !m_pVectorMap->m_bFastMode && !m_imgFrame.isNull() && viewport.WholePixelOffset(m_pFrame->GetViewport(), d) &&
           std::abs(d.x()) < viewport.m_size.width() && std::abs(d.y()) < viewport.m_size.height();
}

void CMapController::ApplyView()
{
    if (!m_pVectorMap)
        return;
    const CMapViewport vp = Viewport();
    m_bLabelsLaid = true;
    if (!m_pVectorMap->m_levels.empty())
    {
        m_pVectorMap->m_fScale = m_fScale;
        const CMapRect rc = GetViewRect();
        if (rc.width <= 0 || rc.height <= 0)
            return;
        const auto before = m_pVectorMap->m_visibleGroups;
        // A drag step moves the last frame's labels; they are laid out when it rests.
        m_bLabelsLaid = !m_bDragging;
        m_pVectorMap->PrepareView(m_pMapDb, m_pGeoDict, vp, m_bLabelsLaid);
        m_pVectorMap->m_byFillAlpha = FillAlphaForScale(m_fScale);
        // A pan keeps the content of the last frame where the two views overlap: a group that
        // came or went there (the choice of at most 12 groups, a finer level) makes it stale.
        if (m_pFrame && (m_pFrame->CanPan() || m_pFrame->CanMove()) && !(m_nStale & staleBase))
        {
            CMapRect rcKept;
            if (MapRectIntersect(rcKept, m_pFrame->GetViewport().GetViewRect(), vp.GetViewRect()))
            {
                const auto& after = m_pVectorMap->m_visibleGroups;
                auto changedIn = [&rcKept](const auto& a, const auto& b) {
                    for (CMapGroup* g : a)
                    {
                        if (!g)
                            break;
                        if (std::find(b.begin(), b.end(), g) == b.end() && g->Intersects(rcKept))
                            return true;
                    }
                    return false;
                };
                if (changedIn(before, after) || changedIn(after, before))
                    emit m_changes.groupsLoaded();
            }
        }
    }
    m_pVectorMap->Invalidate();
    // The labels and callouts are laid out for the view again.
    m_nStale |= staleMap | staleOverlays;
    m_bViewChanged = false;
    m_bFrameInProgress = false;
    // Where nothing could be hit depends on the scale and the groups of the view.
    m_pHover->m_rcStable = QRect();
}

bool CMapController::NeedsRender() const
{
    if (!m_pVectorMap || m_szClient.isEmpty())
        return false;
    return m_bViewChanged || m_bFrameInProgress || m_nStale != 0 || m_imgFrame.isNull() ||
           m_bFrameFast != (m_pVectorMap->m_bFastMode != 0);
}

bool CMapController::RenderStep()
{
    if (!m_pVectorMap || m_szClient.isEmpty())
        return true;
    if (m_bViewChanged)
    {
        ApplyView();
        if (m_bViewChanged)
            return true;
    }
    if (!m_pFrame || m_pFrame->GetSize() != m_szClient)
    {
        m_pFrame = std::make_unique<CMapFrameCache>(m_szClient, c_clrBackground);
        m_bFrameInProgress = false;
        m_nStale = staleAll;
    }
    const bool bFast = m_pVectorMap->m_bFastMode != 0;
    if (!m_bFrameInProgress && m_nStale == staleOverlays && !m_bFrameFast && !bFast && !m_imgFrame.isNull())
    {
        // Only the vehicles moved.
        RedrawOverlays();
        return true;
    }
    if (!m_bFrameInProgress || m_bFrameFast != bFast)
    {
        const CMapViewport vp = Viewport();
        QPoint d;
        m_pFrame->m_bFast = bFast;
        const bool bOffset = !m_bFrameInProgress && !(m_nStale & staleBase) && !bFast && vp.WholePixelOffset(m_pFrame->GetViewport(), d);
        // A drag step moves the last picture when only the view changed since.
        // The shown picture, when it is the last picture itself, is let go of so that it moves in
        // place; it is shown again when the step is drawn (or stopped).
        const bool bMove = bOffset && m_bDragging && !d.isNull() && !m_bMapChanged && m_pFrame->BeginMove(*m_pVectorMap, vp, d, m_imgFrame);
        // Any other frame draws the labels of its view.
        if (!bMove && !m_bLabelsLaid && !bFast && m_pVectorMap->m_rcView.width > 0)
        {
            m_pVectorMap->LayOutLabels(m_pGeoDict);
            m_bLabelsLaid = true;
        }
        if (bMove)
            ++m_nPanFrames;
        else if (bOffset && m_pFrame->BeginPan(*m_pVectorMap, vp, d))
        {
            if (!d.isNull())
                ++m_nPanFrames;
        }
        else
        {
            // A zoom shows the last frame scaled until its own is drawn.
            if (!m_imgFrame.isNull() && m_vpFrame.m_size == vp.m_size && m_vpFrame.m_fScale != vp.m_fScale)
            {
                m_imgFrame = ScaleFrameImage(m_imgFrame, m_vpFrame, vp, c_clrBackground);
                m_vpFrame = vp;
                Invalidate();
            }
            m_pFrame->BeginFull(*m_pVectorMap, vp);
        }
        m_nStale = 0;
        m_bMapChanged = false;
        m_bFrameInProgress = true;
        m_bFrameFast = bFast;
        ++m_nFrames;
    }
    CDrawStopTest& stop = m_pVectorMap->m_drawStop;
    // Input that arrived before this slice was handled before it; only newer input stops it.
    stop.ClearInput();
    stop.StartSlice(c_nSliceBudgetMs);
    ++m_nSlices;
    m_pFrame->LetGoOfShown(m_imgFrame);
    if (!m_pFrame->DrawBaseSlice(*m_pVectorMap))
    {
        if (m_imgFrame.isNull())
        {
            // A moved picture stopped in its strips is shown as it stands.
            m_imgFrame = m_pFrame->GetMapImage();
            m_vpFrame = m_pFrame->GetViewport();
            Invalidate();
        }
        return false;
    }
    m_pFrame->DrawMap(*m_pVectorMap, m_imgFrame);
    // A fast frame has no overlays (nor those of the frame before it).
    if (!m_bFrameFast)
        m_pFrame->DrawOverlays(*m_pVectorMap);
    m_imgFrame = m_pFrame->Compose(!m_bFrameFast);
    m_vpFrame = m_pFrame->GetViewport();
    m_bFrameInProgress = false;
    Invalidate();
    if (!m_bFrameFast && m_fnFrameDone)
        m_fnFrameDone(m_imgFrame);
    // The last hover waited for the map; the tip shows over the finished frame.
    if (m_bHoverPending && !m_bFrameFast)
        Hover(m_ptHover, m_ptHoverScreen);
    return true;
}

void CMapController::RedrawFrame()
{
    emit m_changes.shownObjectsChanged();
    // Controls take their visibility from the view.
    m_bViewChanged = true;
}

bool CMapController::RedrawOverlays()
{
    // A frame under way or a changed view draws the objects anyway; a fast frame has none.
    if (!m_pVectorMap || !m_pFrame || m_imgFrame.isNull() || m_bFrameInProgress || m_bFrameFast || m_bViewChanged)
        return false;
    // Drawn whole: the slice that drew the frame has spent its time, and a half-drawn set of
    // vehicles would stay until the next frame.
    CDrawStopTest& stop = m_pVectorMap->m_drawStop;
    const int bTiming = stop.m_bTimingMode;
    stop.m_bTimingMode = 1;
    m_pFrame->DrawOverlays(*m_pVectorMap);
    stop.m_bTimingMode = bTiming;
    m_imgFrame = m_pFrame->Compose(true);
    m_nStale &= ~unsigned(staleOverlays);
    Invalidate();
    if (m_fnFrameDone)
        m_fnFrameDone(m_imgFrame);
    return true;
}

QImage CMapController::RenderWholeFrame(bool bGray)
{
    QImage img(m_szClient.expandedTo(QSize(1, 1)), QImage::Format_RGB32);
    img.fill(QColor::fromRgba(c_clrBackground));
    if (!m_pVectorMap || m_szClient.isEmpty())
        return img;
    const int nScheme = m_pVectorMap->m_nColorScheme;
    if (bGray)
        m_pVectorMap->SetColorScheme(1);
    ApplyView();
    if (!m_bLabelsLaid && !m_pVectorMap->m_bFastMode)
        m_pVectorMap->LayOutLabels(m_pGeoDict);
    CMapFrameImage frame(m_szClient);
    frame.Begin(*m_pVectorMap);
    frame.m_imgMap.fill(QColor::fromRgba(c_clrBackground));
    const int bTiming = m_pVectorMap->m_drawStop.m_bTimingMode;
    m_pVectorMap->m_drawStop.m_bTimingMode = 1;
    const CMapViewport vp = Viewport();
    frame.DrawMapSlice(*m_pVectorMap, vp);
    frame.DrawOverlays(*m_pVectorMap, vp);
    m_pVectorMap->m_drawStop.m_bTimingMode = bTiming;
    img = frame.Compose();
    if (bGray)
    {
        m_pVectorMap->SetColorScheme(nScheme);
        // The background is no colour of the scheme; grey it with the rest.
        img = img.convertToFormat(QImage::Format_Grayscale8).convertToFormat(QImage::Format_RGB32);
    }
    // The screen frame is drawn again in its own scheme.
    m_pVectorMap->Invalidate();
    m_bFrameInProgress = false;
    m_imgFrame = QImage();
    m_nStale = staleAll;
    return img;
}

bool CMapController::Print(QPrinter& printer, bool bGray)
{
    const QImage img = RenderWholeFrame(bGray);
    QPainter p;
    if (!p.begin(&printer))
        return false;
    const int nScreenX = m_pView ? m_pView->logicalDpiX() : 96, nScreenY = m_pView ? m_pView->logicalDpiY() : 96;
    const double fx = double(std::max(nScreenX, printer.logicalDpiX())) / std::max(1, std::min(nScreenX, printer.logicalDpiX()));
    const double fy = double(std::max(nScreenY, printer.logicalDpiY())) / std::max(1, std::min(nScreenY, printer.logicalDpiY()));
    QSizeF size(img.width() * fx, img.height() * fy);
    const QRectF page(0, 0, printer.width(), printer.height());
    // A view wider or taller than the page is shrunk to fit it rather than cut at its edges.
    if (size.width() > page.width() || size.height() > page.height())
        size.scale(page.size(), Qt::KeepAspectRatio);
    const QRectF target(page.center().x() - size.width() / 2, page.center().y() - size.height() / 2, size.width(), size.height());
    p.drawImage(target, img);
    return p.end();
}

bool CMapController::HitTestAt(QPoint pt, CMapTipContent& content)
{
    if (!m_pVectorMap)
        return false;
    content.Reset();
    content.m_pDict = m_pGeoDict;
    CMapTipHitContent hit(content);
    const QPoint ptMap = ClientToMap(pt.x(), pt.y());
    return m_pVectorMap->HitTest(ptMap, pt, hit) && content.GetCount() > 0;
}

void CMapController::OnLButtonDown(QPoint pt, QPoint ptScreen)
{
    // A right press still down is over: its release may never come to the view.
    m_bRightDown = false;
    m_pRightPress.reset();
    if (m_pToolTip)
    {
        // The objects of the tip see the press first (a building's photo click).
        if (m_pToolTip->IsTipVisible())
        {
            const QMouseEvent press(QEvent::MouseButtonPress, QPointF(pt), QPointF(pt), QPointF(ptScreen), Qt::LeftButton,
                                    Qt::LeftButton, Qt::NoModifier);
            m_pToolTip->OnMouseMessage(press);
        }
        m_pToolTip->HideTip();
    }
    m_bHoverPending = false;
    if (m_pVectorMap)
    {
        auto& list = m_pVectorMap->m_pointers;
        for (auto it = list.begin(); it != list.end(); ++it)
        {
            if ((*it)->IsOnClose(pt))
            {
                list.erase(it);
                m_bViewChanged = true;
                Invalidate();
                return;
            }
        }
    }
    m_ptDrag = pt;
    m_ptPress = pt;
    m_ptDragAnchor = pt;
    m_ptAnchorOrigin = m_ptOrigin;
    m_ptAnchorSubUnit = m_ptSubUnit;
    m_ptDragOrigin = m_ptOrigin;
    m_bDragMoved = false;
    m_bDragging = true;
    Invalidate();
}

bool CMapController::DragTo(QPoint pt)
{
    // The view moved otherwise since the last step (a wheel turn, a shown rectangle): the drag
    // goes on from there.
    if (m_ptOrigin != m_ptDragOrigin)
    {
        m_ptDragAnchor = m_ptDrag;
        m_ptAnchorOrigin = m_ptOrigin;
        m_ptAnchorSubUnit = m_ptSubUnit;
    }
    // Measured from the anchor, not step by step: truncated steps would lose up to a map unit
    // each, a pixel or more at large scales.
    // The origin keeps its part below a map unit, so the picture moves by whole pixels and the
    // last frame's content can be moved with it.
    const int dx = pt.x() - m_ptDragAnchor.x(), dy = pt.y() - m_ptDragAnchor.y();
    const double wx = m_ptAnchorOrigin.x() + m_ptAnchorSubUnit.x() - dx / double(m_fScale);
    const double wy = m_ptAnchorOrigin.y() + m_ptAnchorSubUnit.y() + dy / double(m_fScale);
    const double fx = std::floor(wx), fy = std::floor(wy);
    const QPoint ptWanted(Trunc(fx), Trunc(fy));
    const QPoint ptClamped = ClampOrigin(ptWanted);
    if (ptClamped != ptWanted && std::abs(ptClamped.x() - m_ptOrigin.x()) <= 5 && std::abs(ptClamped.y() - m_ptOrigin.y()) <= 5)
        return false;
    m_ptOrigin = ptClamped;
    // A bound holds the origin on a whole unit.
    m_ptSubUnit = QPointF(ptClamped.x() == ptWanted.x() ? wx - fx : 0.0, ptClamped.y() == ptWanted.y() ? wy - fy : 0.0);
    m_ptDragOrigin = ptClamped;
    m_ptDrag = pt;
    m_bDragMoved = true;
    m_bViewChanged = true;
    // The last frame moves with the view; without one to move, the map is drawn in its fast form.
    if (!CanPanTo(Viewport()))
        SetFastMode(true);
    Invalidate();
    m_dwLastDrag = Now();
    SetGeoView();
    return true;
}

void CMapController::OnMouseMove(QPoint pt, QPoint ptScreen, bool bLeftDown)
{
    if (bLeftDown)
    {
        if (!m_bDragging || m_bViewChanged)
            return;
        const int dx = pt.x() - m_ptDrag.x(), dy = pt.y() - m_ptDrag.y();
        if (std::abs(dx) + std::abs(dy) < 5)
        {
            Invalidate();
            return;
        }
        DragTo(pt);
        return;
    }
    Hover(pt, ptScreen);
}

void CMapController::Hover(QPoint pt, QPoint ptScreen)
{
    m_bHoverPending = false;
    if (!m_pVectorMap || !m_pToolTip || m_bDragging || m_bRightDown)
        return;
    // The map is busy: the move is handled once the frame is finished.
    if (!m_pVectorMap->AreGroupsDrawn() || m_pVectorMap->m_bFastMode || m_bFrameInProgress || m_bViewChanged)
    {
        m_bHoverPending = true;
        m_ptHover = pt;
        m_ptHoverScreen = ptScreen;
        return;
    }
    for (auto& p : m_pVectorMap->m_pointers)
        if (p->TrackMouse(pt))
        {
            m_pToolTip->HideTip();
            return;
        }
    // The rectangle in which the last result stays right spares the next test its work when
    // that result was nothing; after a hit the test runs (the rectangle holds the object).
    const QRect rcStable = m_pHover->GetCount() == 0 ? m_pHover->m_rcStable : QRect();
    m_pHover->Reset();
    m_pHover->m_rcStable = rcStable;
    m_pHover->m_pDict = m_pGeoDict;
    CMapTipHitContent hit(*m_pHover);
    const QPoint ptMap = ClientToMap(pt.x(), pt.y());
    if (!m_pVectorMap->HitTest(ptMap, pt, hit) || m_pHover->GetCount() == 0)
    {
        m_pToolTip->HideTip();
        return;
    }
    // Within the same objects the tip stays as it is.
    if (m_pToolTip->IsTipVisible() && m_pToolTip->ShowsSame(*m_pHover))
        return;
    m_pToolTip->HideTip();
    m_pToolTip->ShowTip(*m_pHover, ptScreen, m_fScale, m_ptOrigin);
}

void CMapController::OnMouseLeave()
{
    m_bHoverPending = false;
    if (m_pToolTip)
        m_pToolTip->HideTip();
}

void CMapController::OnLButtonUp(QPoint pt, QPoint ptScreen)
{
    if (!m_bDragging)
        return;
    // The release is the drag's last step, also when the steps before it came while a frame
    // was still being prepared.
    const bool bClick = !m_bDragMoved && std::abs(pt.x() - m_ptPress.x()) + std::abs(pt.y() - m_ptPress.y()) < 5;
    if (!bClick && pt != m_ptDrag)
        DragTo(pt);
    EndDrag();
    if (m_pVectorMap)
    {
        m_pVectorMap->m_drawStop.SetStopRange(CDrawStopTest::msgLButtonDown, CDrawStopTest::msgLButtonDown);
        m_pVectorMap->m_drawStop.m_ptCursor = pt;
        m_pVectorMap->m_drawStop.m_nCursorTolerance = 0;
    }
    if (!bClick)
        return;
    // A click selects the tree item of the vehicle, control point or area under it.
    CMapTipContent content;
    if (HitTestAt(pt, content))
    {
        const QMouseEvent release(QEvent::MouseButtonRelease, QPointF(pt), QPointF(pt), QPointF(ptScreen), Qt::LeftButton,
                                  Qt::NoButton, Qt::NoModifier);
        content.OnMouseMessage(&release);
    }
}

void CMapController::EndDrag()
{
    if (!m_bDragging)
        return;
    m_bDragging = false;
    const bool bMoved = std::exchange(m_bDragMoved, false);
    // The full frame follows a drag at once; a click leaves the frame as it is.
    if (!bMoved && !(m_pVectorMap && m_pVectorMap->m_bFastMode))
        return;
    SetFastMode(false);
    // The moved frames kept content drawn for the views before; objects whose cells lay just
    // outside those views may reach into it. A whole frame settles the picture.
    MarkStale(staleAll);
    m_bViewChanged = true;
}

void CMapController::OnMouseWheel(int nDelta, QPoint ptClient, QPoint ptScreen)
{
    if (!m_pVectorMap)
        return;
    CDrawStopTest& stop = m_pVectorMap->m_drawStop;
    int nSteps = nDelta / 120;
    if (m_bInvertWheel)
        nSteps = -nSteps;
    float fNew = m_fScale + float(nSteps) * m_fScale / 10.0f;
    const float fFit = GetFitScale();
    if (fNew < fFit)
    {
        if (m_fScale == fFit)
        {
            if (stop.m_nStopMsgFirst == CDrawStopTest::msgMouseWheel && stop.m_nStopMsgLast == CDrawStopTest::msgMouseWheel)
                Invalidate();
            stop.SetStopRange(CDrawStopTest::msgLButtonDown, CDrawStopTest::msgLButtonDown);
            stop.m_ptCursor = ptScreen;
            stop.m_nCursorTolerance = 0;
            return;
        }
        fNew = fFit;
    }
    // The wheel has no upper limit of its own; a finite one keeps the transform finite.
    fNew = std::min(fNew, std::max(c_fMaxScale, fFit));
    stop.SetStopRange(CDrawStopTest::msgMouseWheel, CDrawStopTest::msgMouseWheel);
    stop.m_ptCursor = ptScreen;
    stop.m_nCursorTolerance = 0;
    SetFastMode(true);
    m_dwLastDrag = Now();

    const double mx = Trunc(ptClient.x() / double(m_fScale)) + double(m_ptOrigin.x());
    const double my = Trunc((m_szClient.height() - ptClient.y()) / double(m_fScale)) + double(m_ptOrigin.y());
    const QPoint ptOrigin(Trunc(mx - Trunc((mx - m_ptOrigin.x()) * m_fScale / fNew)),
                          Trunc(my - Trunc((my - m_ptOrigin.y()) * m_fScale / fNew)));
    m_fScale = fNew;
    m_ptOrigin = ClampOrigin(ptOrigin);
    m_ptSubUnit = {};
    SetGeoView();
    LogDebug("LastPos = %f, %f, %f, %f\n", double(m_rcGeoView.x), double(m_rcGeoView.y), double(m_rcGeoView.width),
             double(m_rcGeoView.height));
    m_bViewChanged = true;
    Invalidate();
}

void CMapController::OnRButtonDown(QPoint pt, QPoint ptScreen)
{
    // A press of the other button ends a drag.
    EndDrag();
    if (m_pToolTip)
        m_pToolTip->HideTip();
    m_bHoverPending = false;
    m_bRightDown = true;
    m_ptDrag = pt;
    m_pRightPress.reset();
    // Over a vehicle, control point or area the press selects its tree item; the release
    // then shows the object's menu.
    auto pContent = std::make_unique<CMapTipContent>();
    if (HitTestAt(pt, *pContent))
    {
        const QMouseEvent press(QEvent::MouseButtonPress, QPointF(pt), QPointF(pt), QPointF(ptScreen), Qt::RightButton,
                                Qt::RightButton, Qt::NoModifier);
        if (pContent->OnMouseMessage(&press))
            m_pRightPress = std::move(pContent);
    }
}

bool CMapController::OnRButtonUp(QPoint pt, QPoint ptScreen)
{
    m_bRightDown = false;
    if (auto pContent = std::move(m_pRightPress))
    {
        const QMouseEvent release(QEvent::MouseButtonRelease, QPointF(pt), QPointF(pt), QPointF(ptScreen), Qt::RightButton,
                                  Qt::NoButton, Qt::NoModifier);
        if (pContent->OnMouseMessage(&release))
            return false;
    }
    return std::abs(pt.x() - m_ptDrag.x()) + std::abs(pt.y() - m_ptDrag.y()) < 6;
}

void CMapController::OnSize(QSize size)
{
    if (m_pToolTip)
        m_pToolTip->HideTip();
    m_szClient = size;
    // Without a client area or a map the fit scale means nothing (1.0); the scale stays.
    if (!size.isEmpty() && !m_szFullView.isEmpty() && m_fScale < GetFitScale())
        m_fScale = GetFitScale();
    // A view grown past the map's size on an axis (a pane closed) keeps the map in its middle.
    if (!size.isEmpty() && m_pVectorMap && !m_pVectorMap->m_levels.empty())
    {
        const CMapRect& rc = m_pVectorMap->m_rcMap;
        const CMapRect view = GetViewRect();
        const QPoint ptClamped = ClampOrigin(m_ptOrigin);
        if (int64_t(view.width) >= int64_t(rc.width) + 1000)
            m_ptOrigin.setX(ptClamped.x());
        if (int64_t(view.height) >= int64_t(rc.height) + 1000)
            m_ptOrigin.setY(ptClamped.y());
    }
    m_bViewChanged = true;
    Invalidate();
}

void CMapController::OnTimer(QPoint ptCursorClient)
{
    if (!m_pVectorMap)
        return;
    if (m_pVectorMap->m_bFastMode && !m_bDragging && Now() - m_dwLastDrag > c_nFastModeRestMs)
    {
        SetFastMode(false);
        m_bViewChanged = true;
        Invalidate();
        return;
    }
    // A drag that rests with the button down gets the whole frame of its view, labels laid out.
    if (m_bDragging && m_pFrame && m_pFrame->IsMoved() && !m_bFrameInProgress && !m_bViewChanged &&
        Now() - m_dwLastDrag > c_nFastModeRestMs)
    {
        MarkStale(staleAll);
        m_bViewChanged = true;
        return;
    }
    if (m_pVectorMap->AreGroupsDrawn())
        for (auto& p : m_pVectorMap->m_pointers)
            p->TrackMouse(ptCursorClient);
}
