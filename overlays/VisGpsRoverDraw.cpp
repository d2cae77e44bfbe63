// Drawing of a vehicle's map object: recent dots fading by age, the mark of its state at the
// newest position, the history's movements as arrowed lines, stop signs and markers.

#include "overlays/VisGpsRover.h"

#include "map/VectorMap.h"
#include "trackdb/GpsEngineSteps.h"

#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPolygonF>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>

using namespace GpsOverlay;

namespace {

QColor Inverted(COLORREF cr)
{
    return QColor(255 - GetRValue(cr), 255 - GetGValue(cr), 255 - GetBValue(cr), 255);
}

// A ball lit from ptFocus (the design's path gradient over the circle).
void FillBall(QPainter& g, const QRectF& rc, QPointF ptFocus, const QColor& centre, const QColor& surround)
{
    const double radius = rc.width() / 2.0;
    QRadialGradient grad(rc.center(), radius > 0 ? radius : 1.0, ptFocus);
    grad.setColorAt(0, centre);
    grad.setColorAt(1, surround);
    g.setPen(Qt::NoPen);
    g.setBrush(grad);
    g.drawEllipse(rc);
}

// A line with an arrow head at its end, the head about twice the pen's width.
void DrawArrowLine(QPainter& g, QPointF a, QPointF b, const QColor& color, double w)
{
    g.setPen(QPen(color, w, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    g.drawLine(a, b);
    const double dx = b.x() - a.x(), dy = b.y() - a.y();
    const double len = std::hypot(dx, dy);
    if (len <= 0 || w <= 0)
        return;
    const double ux = dx / len, uy = dy / len;
    const double l = 2 * w, h = w;
    QPolygonF head;
    head << b << QPointF(b.x() - ux * l - uy * h, b.y() - uy * l + ux * h)
         << QPointF(b.x() - ux * l + uy * h, b.y() - uy * l - ux * h);
    g.setPen(Qt::NoPen);
    g.setBrush(color);
    g.drawPolygon(head);
    g.setBrush(Qt::NoBrush);
}

}  // namespace

int CVisGpsRover::AgeAlpha(int64_t m)
{
    const int64_t a = m <= 9 ? 255 - 10 * m : 165 - m;
    return int(std::clamp<int64_t>(a, 100, 255));
}

bool CVisGpsRover::Draw(QPainter& g, CVectorMap* pMap, int16_t)
{
    if (!m_bVisible)
    {
        m_bDrawn = 1;
        return true;
    }
    if (!pMap || !(pMap->m_fScale > 0))
        return true;
    if (!DrawRecentTrack(g, pMap))
        return false;
    if (!DrawMovements(g, pMap))
        return false;
    DrawStopMarks(g, pMap);
    DrawMarkers(g, pMap);
    m_bDrawn = 1;
    return true;
}

bool CVisGpsRover::DrawRecentTrack(QPainter& g, CVectorMap* pMap)
{
    const float s = pMap->m_fScale;
    const int r = ScaledSize(200.0f, s);
    const CMapRect& view = pMap->m_rcView;
    g.save();
    g.setPen(Qt::NoPen);
    int nAlpha = -1;
    for (size_t i = 0; i < m_aRecent.size(); ++i)
    {
        if (i % 20 == 0 && !CheckInput(pMap))
        {
            g.restore();
            return false;
        }
        const CMapEpoch& e = m_aRecent[i];
        if (e.nType != ET_OK || !ViewHolds(view, e.x, e.y))
            continue;
        const int64_t m = (int64_t(m_aRecent.front().t.GetTime()) - e.t.GetTime()) / 60;
        const int a = AgeAlpha(m);
        if (a != nAlpha)
        {
            g.setBrush(Argb(m_crColor, a));
            nAlpha = a;
        }
        g.drawEllipse(QRectF(e.x - r, e.y - r, 2 * r, 2 * r));
    }
    g.restore();
    DrawCurrentMark(g, pMap);
    return true;
}

void CVisGpsRover::DrawCurrentMark(QPainter& g, CVectorMap* pMap)
{
    auto it = std::find_if(m_aRecent.begin(), m_aRecent.end(), [](const CMapEpoch& e) { return e.nType <= ET_IGNITION_OFF; });
    if (it == m_aRecent.end())
        return;
    const float s = pMap->m_fScale;
    const int x = it->x, y = it->y;
    const CTime32 now = GetServerTime();
    const int64_t nAge = int64_t(now.GetTime()) - it->t.GetTime();
    const int c = PinSize(s);
    g.save();
    switch (it->nType)
    {
    case ET_OK:
        if (now < m_tActiveUntil || nAge < 300)
            DrawActiveFlag(g, x, y, s);
        else
            DrawOfflineBall(g, x, y, c, nAge);
        break;
    case ET_NO_POSITION:
        DrawNoPositionSign(g, x, y, c);
        break;
    case ET_RECEIVER_SILENT:
        DrawReceiverSilentMark(g, x, y, c);
        break;
    case ET_POWER_ON:
    case ET_POWER_OFF:
        DrawPowerMark(g, x, y, c);
        break;
    default:
        DrawIgnitionBall(g, x, y, c);
        break;
    }
    g.restore();
}

void CVisGpsRover::DrawActiveFlag(QPainter& g, int x, int y, float s) const
{
    const int S = ScaledSize(5000.0f, s);
    auto pt = [&](int u, int v) { return QPointF(x + (u - 47) * S / 100, y + (70 - v) * S / 100); };
    QPainterPath cloth;
    cloth.moveTo(pt(27, 29));
    cloth.cubicTo(pt(47, 18), pt(58, 34), pt(74, 27));
    cloth.lineTo(pt(69, 48));
    cloth.cubicTo(pt(57, 60), pt(52, 48), pt(40, 56));
    cloth.lineTo(pt(27, 29));
    cloth.closeSubpath();
    g.setPen(Qt::NoPen);
    g.fillPath(cloth, Argb(m_crColor, 200));
    g.setPen(QPen(QColor(0, 0, 0, 200), S / 20.0));
    g.drawLine(pt(27, 29), pt(47, 70));
}

void CVisGpsRover::DrawOfflineBall(QPainter& g, int x, int y, int c, int64_t nAge) const
{
    const QRectF rc(x - c, y - c, 2 * c, 2 * c);
    FillBall(g, rc, QPointF(rc.x() + rc.width() / 4, rc.y() + rc.height() * 3 / 4), Qt::white, Argb(m_crColor, 255));
    const QPen grey(QColor(102, 102, 102, 255), c / 4.0);
    g.setPen(grey);
    g.setBrush(Qt::NoBrush);
    g.drawEllipse(rc);
    if (nAge > 600)
    {
        const double k = c / 1.42;
        g.drawLine(QPointF(x + k, y + k), QPointF(x - k, y - k));
    }
}

void CVisGpsRover::DrawNoPositionSign(QPainter& g, int x, int y, int c) const
{
    const int h = c / 3;
    const QColor color = Argb(m_crColor, 255);
    QPainterPath hook;
    hook.moveTo(x - h, y + 2 * h);
    hook.cubicTo(x - 2 * h, y + 4 * h, x + 2 * h, y + 4 * h, x + h, y + 2 * h);
    hook.cubicTo(x + h / 2, y + 3 * h / 2, x, y + 3 * h / 2, x, y + h / 2);
    g.setBrush(Qt::NoBrush);
    g.setPen(QPen(color, c / 3.0, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    g.drawPath(hook);
    g.setPen(QPen(color, c / 3.0, Qt::SolidLine, Qt::RoundCap));
    g.drawLine(QPointF(x, y - 1), QPointF(x, y));
}

void CVisGpsRover::DrawReceiverSilentMark(QPainter& g, int x, int y, int c) const
{
    const QColor inv = Inverted(m_crColor);
    FillBall(g, QRectF(x - c, y - c, 2 * c, 2 * c), QPointF(x, y), inv, Argb(m_crColor, 255));
    g.setPen(QPen(inv, c / 4.0, Qt::SolidLine, Qt::RoundCap));
    const int a = c / 8, b = c / 4;
    const int dirs[4][2] = {{-1, 1}, {1, 1}, {1, -1}, {-1, -1}};
    for (const auto& d : dirs)
        g.drawLine(QPointF(x + d[0] * a, y + d[1] * a), QPointF(x + d[0] * b, y + d[1] * b));
    g.setPen(Qt::NoPen);
    g.setBrush(inv);
    g.drawEllipse(QRectF(x - c / 10, y - c / 10, c / 5, c / 5));
}

void CVisGpsRover::DrawPowerMark(QPainter& g, int x, int y, int c) const
{
    const QColor inv = Inverted(m_crColor);
    const int X0 = x - c, Y0 = y - c, W = 2 * c, H = 2 * c;
    FillBall(g, QRectF(X0, Y0, W, H), QPointF(X0 + 3 * W / 4, Y0 + H / 4), inv, Argb(m_crColor, 255));
    g.setPen(QPen(inv, W / 8.0, Qt::SolidLine, Qt::RoundCap));
    g.drawLine(QPointF(x, Y0 + H / 3), QPointF(x, Y0 + 4 * H / 5));
    g.setPen(QPen(inv, W / 10.0, Qt::SolidLine, Qt::RoundCap));
    g.drawPoint(QPointF(x, Y0 + H / 5));
}

void CVisGpsRover::DrawIgnitionBall(QPainter& g, int x, int y, int c) const
{
    FillBall(g, QRectF(x - c, y - c, 2 * c, 2 * c), QPointF(x, y), Inverted(m_crColor), Argb(m_crColor, 255));
}

bool CVisGpsRover::DrawMovements(QPainter& g, CVectorMap* pMap)
{
    const float s = pMap->m_fScale;
    const int r = int(2.5f / s);
    const int w = int(4.0f / s);
    const CMapRect& view = pMap->m_rcView;
    const int nJoin = GetMaxJoinSeconds();
    const int nHistory = int(m_aHistory.size());
    m_aDrawnHistory.assign(m_aHistory.size(), -1);
    if (m_aHistory.empty())
        return true;
    const int64_t tFirst = m_aHistory.front().t.GetTime();
    const QColor lineColor = Argb(m_crColor, 200);
    g.save();
    for (const CTrajSegment& seg : m_aSegments)
    {
        if (!seg.m_nSegCheck || seg.eType != CTrajSegment::TS_MOVE)
            continue;
        const int i0 = std::max(0, seg.nEpoch0), i1 = std::min(nHistory - 1, seg.nEpoch1);
        const CMapEpoch* pPrev = nullptr;
        for (int i = i0; i <= i1; ++i)
        {
            m_aDrawnHistory[size_t(i)] = -1;
            if (i % 5 == 0 && !CheckInput(pMap))
            {
                g.restore();
                return false;
            }
            const CMapEpoch& e = m_aHistory[size_t(i)];
            if (e.nType != ET_OK || !ViewHolds(view, e.x, e.y))
                continue;
            m_aDrawnHistory[size_t(i)] = i;
            if (!pPrev)
            {
                pPrev = &e;
                continue;
            }
            if (int64_t(e.t.GetTime()) - pPrev->t.GetTime() < nJoin)
                DrawArrowLine(g, QPointF(pPrev->x, pPrev->y), QPointF(e.x, e.y), lineColor, w);
            pPrev = &e;
            const int64_t m = (int64_t(e.t.GetTime()) - tFirst) / 60;
            g.setPen(Qt::NoPen);
            g.setBrush(Argb(m_crColor, AgeAlpha(m)));
            g.drawEllipse(QRectF(e.x - r, e.y - r, 2 * r, 2 * r));
        }
    }
    g.restore();
    return true;
}

void CVisGpsRover::DrawStopMarks(QPainter& g, CVectorMap* pMap)
{
    const int nHistory = int(m_aHistory.size());
    const int c = PinSize(pMap->m_fScale);
    for (const CTrajSegment& seg : m_aSegments)
    {
        if (!seg.m_nSegCheck || seg.eType == CTrajSegment::TS_MOVE)
            continue;
        const int i0 = std::max(0, seg.nEpoch0), i1 = std::min(nHistory - 1, seg.nEpoch1);
        for (int i = i0; i <= i1; ++i)
            m_aDrawnHistory[size_t(i)] = i;
        if (!ViewHolds(pMap->m_rcView, seg.ptMapAvg.x(), seg.ptMapAvg.y()))
            continue;
        const int nSign = seg.tTime1 != seg.tTime0 ? 0 : seg.nID == 1 ? 1 : 2;
        DrawStopSign(g, seg.ptMapAvg.x(), seg.ptMapAvg.y(), c, nSign);
    }
}

void CVisGpsRover::DrawStopSign(QPainter& g, int X, int Y, int c, int nSign) const
{
    const int e = c * 9 / 10, f = e / 3, t = e - f, gg = f - 2, f2 = f / 2;
    g.save();
    g.setRenderHint(QPainter::Antialiasing, true);
    QPolygonF octagon;
    octagon << QPointF(X - t, Y - t - gg) << QPointF(X - t - gg, Y - t) << QPointF(X - t - gg, Y + t)
            << QPointF(X - t, Y + t + gg) << QPointF(X + t, Y + t + gg) << QPointF(X + t + gg, Y + t)
            << QPointF(X + t + gg, Y - t) << QPointF(X + t, Y - t - gg);
    g.setPen(Qt::NoPen);
    g.setBrush(QColor(40, 80, 240, 255));
    g.drawPolygon(octagon);
    QPolygonF glyph;
    if (nSign == 0)
    {
        glyph << QPointF(X - f, Y - 2 * f) << QPointF(X - f, Y + 2 * f) << QPointF(X + f - f2, Y + 2 * f)
              << QPointF(X + f, Y + 2 * f - f2) << QPointF(X + f, Y + f2) << QPointF(X + f - f2, Y) << QPointF(X - f, Y);
    }
    else if (nSign == 1)
    {
        const int j = int(e * 0.4), q = int(j * 0.6), z = e / 6;
        glyph << QPointF(X + j + z, Y + j) << QPointF(X, Y + j + 4) << QPointF(X - q, Y + j) << QPointF(X - q, Y)
              << QPointF(X + j, Y) << QPointF(X + j, Y - j) << QPointF(X, Y - j - 4) << QPointF(X - j - z, Y - j);
    }
    else
    {
        const int j = int(e * 0.5), q = int(j * 0.6);
        glyph << QPointF(X - j, Y) << QPointF(X + j, Y) << QPointF(X + q, Y + j) << QPointF(X - q, Y + j)
              << QPointF(X - j, Y) << QPointF(X - q, Y - j) << QPointF(X + j, Y - j);
    }
    g.setBrush(Qt::NoBrush);
    g.setPen(QPen(Qt::white, e / 3.0, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
    g.drawPolyline(glyph);
    g.restore();
}

void CVisGpsRover::DrawMarkers(QPainter& g, CVectorMap* pMap)
{
    if (m_aMarkers.empty())
        return;
    const float s = pMap->m_fScale;
    const int m = int(30.0f / s);
    const int R = GetRValue(m_crColor), G = GetGValue(m_crColor), B = GetBValue(m_crColor);
    const QColor color = (R >= G && R >= B) ? QColor(255, 0, 0, 200) : QColor(255, 0, 255, 200);
    const double w = double(m / 3);
    const int nHistory = int(m_aHistory.size());
    const int nStep = int(10.0f / s);
    g.save();
    for (const CTrajMarker& mk : m_aMarkers)
    {
        QPoint pt = mk.ptMap;
        if (mk.nKind == 1 || mk.nKind == 2)
        {
            auto it = std::find_if(m_aSegments.begin(), m_aSegments.end(),
                                   [&](const CTrajSegment& seg) { return seg.nID == mk.nSegment; });
            if (it == m_aSegments.end() || !it->m_nSegCheck)
                continue;
            if (mk.nKind == 1)
            {
                const int i0 = std::max(0, it->nEpoch0), i1 = std::min(nHistory - 1, it->nEpoch1);
                QPolygonF kept;
                QPoint last(0, 0);
                for (int i = i0; i <= i1; ++i)
                {
                    const CMapEpoch& e = m_aHistory[size_t(i)];
                    if (e.nType != ET_OK)
                        continue;
                    if (kept.isEmpty() || std::abs(e.x - last.x()) + std::abs(e.y - last.y()) >= nStep)
                    {
                        kept << QPointF(e.x, e.y);
                        last = QPoint(e.x, e.y);
                    }
                }
                if (kept.size() == 1 && i1 >= i0)
                    kept << QPointF(m_aHistory[size_t(i1)].x, m_aHistory[size_t(i1)].y);
                if (kept.size() < 2)
                    continue;
                g.setBrush(Qt::NoBrush);
                g.setPen(QPen(color, w, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
                g.drawPolyline(kept.constData(), int(kept.size() - 1));
                DrawArrowLine(g, kept[kept.size() - 2], kept.back(), color, w);
                continue;
            }
        }
        else if (mk.nKind != 0)
            continue;
        DrawArrowLine(g, QPointF(pt.x() + m, pt.y() + m), QPointF(pt), color, w);
    }
    g.restore();
}

void CVisGpsRover::DrawSelectionRings(QPainter& g, const CMapRect& rc) const
{
    const int x = rc.x, y = rc.y, w = rc.width, h = rc.height;
    const QColor rim = Argb(m_crColor, 255);
    g.save();
    FillBall(g, QRectF(x, y, w, h), QPointF(x + w / 4, y + 3 * h / 4), Qt::white, rim);
    const int a = w / 8;
    FillBall(g, QRectF(x + a, y + a, w - 2 * a, h - 2 * a), QPointF(x + 3 * w / 4, y + h / 4), Qt::white, rim);
    const int b = w / 6;
    FillBall(g, QRectF(x + b, y + b, w - 2 * b, h - 2 * b), QPointF(x + w / 4, y + 3 * h / 4), Qt::white, rim);
    g.restore();
}
