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

#include <QHash>
#include <QImage>

#include <algorithm>
#include <cmath>

using namespace GpsOverlay;

namespace {

// The signs on the balls use this colour. Each channel is taken from 255, so red (255, 0, 0) gives
// cyan (0, 255, 255); alpha is full whatever the caller draws with.
QColor Inverted(COLORREF cr)
{
    return QColor(255 - GetRValue(cr), 255 - GetGValue(cr), 255 - GetBValue(cr), 255);
}

// A ball lit from ptFocus (a radial gradient over the circle).
void FillBall(QPainter& g, const QRectF& rc, QPointF ptFocus, const QColor& centre, const QColor& surround)
{
    // An empty rectangle would give a zero radius, so the gradient gets radius 1 then. The painter
    // is left with no pen and the gradient as its brush; callers that draw on must set their own
    // or restore a saved state.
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
    StrokeLine(g, a, b, QPen(color, w, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    const double dx = b.x() - a.x(), dy = b.y() - a.y();
    const double len = std::hypot(dx, dy);
    // Without a length there is no direction for the head, and the division below would be by
    // zero. A width of 0, which a large map scale gives after truncation, also ends with the bare
    // line.
    if (len <= 0 || w <= 0)
        return;
    const double ux = dx / len, uy = dy / len;
    const double l = 2 * w, h = w;
    // The tip lies on b, the base 2w back along the line and w to either side. From (0, 0) to
    // (100, 0) with w = 10 the corners are (100, 0), (80, 10) and (80, -10).
    QPolygonF head;
    head << b << QPointF(b.x() - ux * l - uy * h, b.y() - uy * l + ux * h)
         << QPointF(b.x() - ux * l + uy * h, b.y() - uy * l - ux * h);
    g.setPen(Qt::NoPen);
    g.setBrush(color);
    g.drawPolygon(head);
    g.setBrush(Qt::NoBrush);
}


// The recent dots, the bulk of a frame with many vehicles: each dot is placed on whole device
// pixels, so that one small picture of it serves every dot of the same colour, alpha and size.
// On a plain image (no clipping, source-over, no turn) the pictures are blended straight into
// the image's pixels; on any other device the same ellipse is drawn through the painter.
class CDotPainter
{
public:
    // The transform is read once here, so it must not change while the object lives. The direct
    // path is taken only if every condition below holds, since Blend knows nothing of clips,
    // opacity, other composition modes or rotation.
    CDotPainter(QPainter& g, double r) : m_g(g), m_t(g.transform())
    {
        // Only the size of the mapped square is kept, so the translation drops out: r = 50 under a
        // scale of 0.05 gives a dot of 5 by 5 device pixels.
        const QRectF rc = m_t.mapRect(QRectF(-r, -r, 2 * r, 2 * r));
        m_size = rc.size();
        if (g.device() && g.device()->devType() == QInternal::Image)
        {
            auto* pImage = static_cast<QImage*>(g.device());
            // A shared image would detach under our writes and miss them.
            if (pImage->format() == QImage::Format_ARGB32_Premultiplied && pImage->isDetached() &&
                pImage->devicePixelRatio() == 1.0 && !g.hasClipping() &&
                g.compositionMode() == QPainter::CompositionMode_SourceOver && g.opacity() == 1.0 &&
                m_t.type() <= QTransform::TxScale)
            {
                m_pImage = pImage;
                m_pBits = pImage->bits();
                m_nStride = pImage->bytesPerLine();
            }
        }
        m_bAntialias = g.testRenderHint(QPainter::Antialiasing);
        if (!m_pImage)
        {
            // Dot computes device coordinates itself, so the painter must not transform them a
            // second time. The state saved here is given back by the destructor.
            m_g.save();
            m_g.resetTransform();
            m_g.setPen(Qt::NoPen);
        }
    }
    // Pairs with the save of the constructor. The object has to be destroyed before anything else
    // is drawn in map coordinates, which is why the caller keeps it in a block of its own.
    ~CDotPainter()
    {
        if (!m_pImage)
            m_g.restore();
    }
    CDotPainter(const CDotPainter&) = delete;
    CDotPainter& operator=(const CDotPainter&) = delete;

    void SetColor(const QColor& c)
    {
        // QColor::rgb() leaves the alpha out, so a change of alpha alone keeps the picture and
        // only a new colour drops it.
        if (m_pSprite && c.rgb() != m_color.rgb())
            m_pSprite = nullptr;
        m_color = c;
        if (!m_pImage)
            m_g.setBrush(c);
    }

    void Dot(double x, double y)
    {
        const QPointF p = m_t.map(QPointF(x, y));
        // The corner, not the centre, is rounded to a whole pixel: a centre at 100.3 with a width
        // of 5 gives floor(98.3) = 98. The same rounding serves both paths, so dots fall on the
        // same pixels on any device.
        const int left = int(std::floor(p.x() - m_size.width() / 2 + 0.5));
        const int top = int(std::floor(p.y() - m_size.height() / 2 + 0.5));
        if (!m_pImage)
        {
            m_g.drawEllipse(QRectF(left, top, m_size.width(), m_size.height()));
            return;
        }
        // The pointer leads into the shared cache, where an insertion or a clear may invalidate
        // it. It is therefore looked up again after a colour change and not held past this
        // painter's run of dots.
        if (!m_pSprite)
            m_pSprite = &Sprite();
        Blend(*m_pSprite, left, top);
    }

    static void Paint(QImage& image, const QColor& c, QSizeF size, bool bAntialias)
    {
        QPainter g(&image);
        g.setRenderHint(QPainter::Antialiasing, bAntialias);
        g.setPen(Qt::NoPen);
        g.setBrush(c);
        g.drawEllipse(QRectF(0, 0, size.width(), size.height()));
    }

private:
    // One picture per colour and size, at full alpha; the dot's alpha is applied in the blend.
    const QImage& Sprite()
    {
        // The pictures of all vehicles; the UI thread alone draws the map.
        static QHash<quint64, QImage> s_cache;
        // The fields do not overlap: colour in bits 40 to 63, width in 20 to 39, height in 1 to
        // 19, antialiasing in bit 0. Sizes are in 1/64 pixel, so 4.5 becomes 288, and sizes that
        // round to the same 64th share a picture.
        const quint64 key = (quint64(m_color.rgb() & 0xFFFFFF) << 40) |
                            (quint64(qRound(m_size.width() * 64) & 0xFFFFF) << 20) |
                            (quint64(qRound(m_size.height() * 64) & 0x7FFFF) << 1) | (m_bAntialias ? 1 : 0);
        auto it = s_cache.find(key);
        if (it != s_cache.end())
            return *it;
        // Colours and zoom steps add pictures without end, so the whole cache is dropped once it
        // holds more than 4096. No reference into it may be in use here; the caller's own pointer
        // is null at this point.
        if (s_cache.size() > 4096)
            s_cache.clear();
        // The size is rounded up and given two spare pixels, so the antialiased edge of a
        // fractional size is not cut off.
        QImage sprite(int(std::ceil(m_size.width())) + 2, int(std::ceil(m_size.height())) + 2,
                      QImage::Format_ARGB32_Premultiplied);
        sprite.fill(Qt::transparent);
        QColor opaque = m_color;
        opaque.setAlpha(255);
        Paint(sprite, opaque, m_size, m_bAntialias);
        return *s_cache.insert(key, sprite);
    }

    // Scales the four bytes of a pixel by a/255 with rounding, two bytes at a time so that each
    // has 16 bits to work in. For a byte of 255 and a = 128: 32640 + 127 + 128 = 32895, shifted by
    // 8 gives 128. As alpha is scaled along with the colours, the pixel stays premultiplied.
    static uint32_t ByteMul(uint32_t x, uint32_t a)
    {
        uint32_t t = (x & 0xff00ff) * a;
        t = (t + ((t >> 8) & 0xff00ff) + 0x800080) >> 8;
        t &= 0xff00ff;
        x = ((x >> 8) & 0xff00ff) * a;
        x = (x + ((x >> 8) & 0xff00ff) + 0x800080);
        x &= 0xff00ff00;
        return x | t;
    }

    void Blend(const QImage& sprite, int left, int top)
    {
        const uint32_t alpha = uint32_t(m_color.alpha());
        const int w = m_pImage->width(), h = m_pImage->height();
        // The picture is cut to the image; for a dot wholly outside, the ranges are empty and
        // nothing is written.
        const int x0 = std::max(0, left), x1 = std::min(w, left + sprite.width());
        const int y0 = std::max(0, top), y1 = std::min(h, top + sprite.height());
        const uchar* pSprite = sprite.constBits();
        const qsizetype nSpriteStride = sprite.bytesPerLine();
        for (int y = y0; y < y1; ++y)
        {
            // Moving the row's start back by left lets the same x index the source and the
            // destination.
            const uint32_t* src = reinterpret_cast<const uint32_t*>(pSprite + (y - top) * nSpriteStride) - left;
            uint32_t* dst = reinterpret_cast<uint32_t*>(m_pBits + y * m_nStride);
            for (int x = x0; x < x1; ++x)
            {
                uint32_t s = src[x];
                if (!s)
                    continue;
                if (alpha != 255)
                    s = ByteMul(s, alpha);
                const uint32_t a = s >> 24;
                // Source-over for premultiplied pixels. With a dot alpha of 100, the middle of the
                // dot has a = 100 and an opaque background keeps 155/255 of itself, so the alphas
                // add up to 255. A colour byte is at most its alpha, hence the sum cannot carry
                // into the next byte.
                dst[x] = a == 255 ? s : s + ByteMul(dst[x], 255 - a);
            }
        }
    }

    QPainter& m_g;
    QTransform m_t;
    QSizeF m_size;
    QImage* m_pImage = nullptr;
    uchar* m_pBits = nullptr;
    qsizetype m_nStride = 0;
    bool m_bAntialias = false;
    QColor m_color;
    const QImage* m_pSprite = nullptr;
};

}  // namespace

// Falls by 10 a minute up to 9 minutes, then by 1: 0 gives 255, 9 gives 165, 10 gives 155, and
// from 65 on it stays at 100, so old dots remain visible. A negative age is clamped to 255.
int CVisGpsRover::AgeAlpha(int64_t m)
{
    const int64_t a = m <= 9 ? 255 - 10 * m : 165 - m;
    return int(std::clamp<int64_t>(a, 100, 255));
}

// Later steps paint over earlier ones. False means that a step stopped for input: the frame is
// incomplete and m_bDrawn keeps its value. The movements must come before the stops, because they
// reset m_aDrawnHistory, which the stops then add to.
bool CVisGpsRover::Draw(QPainter& g, CVectorMap* pMap, int16_t)
{
    if (!m_bVisible)
    {
        m_bDrawn = 1;
        return true;
    }
    // The sizes below are divided by the scale, so zero, negative and NaN are all turned away by
    // this form of the test.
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
    {
        // The block ends the dot painter before the current mark is drawn, which needs the
        // painter's map transform back. The early return restores it the same way.
        CDotPainter dots(g, r);
        int nAlpha = -1;
        for (size_t i = 0; i < Track().m_aRecent.size(); ++i)
        {
            // Input is looked at before the first record and then at every 20th, which bounds the
            // wait without a check for each dot.
            if (i % 20 == 0 && !CheckInput(pMap))
                return false;
            const CMapEpoch& e = Track().m_aRecent[i];
            if (e.nType != ET_OK || !ViewHolds(view, e.x, e.y))
                continue;
            // Age is counted from the front record, whatever its type, and not from the clock, so
            // the dots of a silent vehicle do not fade further. The division drops the seconds:
            // 119 s is 1 minute.
            const int64_t m = (int64_t(Track().m_aRecent.front().t.GetTime()) - e.t.GetTime()) / 60;
            const int a = AgeAlpha(m);
            if (a != nAlpha)
            {
                dots.SetColor(Argb(m_crColor, a));
                nAlpha = a;
            }
            dots.Dot(e.x, e.y);
        }
    }
    DrawCurrentMark(g, pMap);
    return true;
}

// The state comes from the first recent record whose type is not above ET_IGNITION_OFF; records of
// higher types are passed over and do not change the mark. Without such a record nothing is drawn.
// The mark stands at that record's own map point.
void CVisGpsRover::DrawCurrentMark(QPainter& g, CVectorMap* pMap)
{
    const std::vector<CMapEpoch>& aRecent = Track().m_aRecent;
    auto it =
        std::find_if(aRecent.begin(), aRecent.end(), [](const CMapEpoch& e) { return e.nType <= ET_IGNITION_OFF; });
    if (it == aRecent.end())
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
        // A fix younger than 5 minutes by server time gets the flag, and so does one stamped ahead
        // of the server, its age being negative.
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

// The flag is laid out on a grid of 100 by 100 scaled to S, with (47, 70) on the position: the
// foot of the pole. With S = 400 the pole's other end (27, 29) lies at x - 80, y + 164. The
// products are divided as integers, so the shape gets coarse when S is small.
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
    StrokeLine(g, pt(27, 29), pt(47, 70), QPen(QColor(0, 0, 0, 200), S / 20.0));
}

void CVisGpsRover::DrawOfflineBall(QPainter& g, int x, int y, int c, int64_t nAge) const
{
    const QRectF rc(x - c, y - c, 2 * c, 2 * c);
    FillBall(g, rc, QPointF(rc.x() + rc.width() / 4, rc.y() + rc.height() * 3 / 4), Qt::white, Argb(m_crColor, 255));
    const QPen grey(QColor(102, 102, 102, 255), c / 4.0);
    StrokeEllipse(g, rc, grey);
    // Reached with an age of 300 s or more, so 5 to 10 minutes show the plain ball and anything
    // older is struck through.
    if (nAge > 600)
    {
        // 1.42 stands close to the root of 2, which puts the ends of the stroke on the circle: c =
        // 142 gives 100 on both axes, about 141 from the centre.
        const double k = c / 1.42;
        StrokeLine(g, QPointF(x + k, y + k), QPointF(x - k, y - k), grey);
    }
}

// A question mark built from thirds of the pin size. With c = 30 the hook starts at (x - 10, y +
// 20) and ends at (x, y + 5); the stroke at y is one unit long, so its round cap of width 10 shows
// as the dot.
void CVisGpsRover::DrawNoPositionSign(QPainter& g, int x, int y, int c) const
{
    const int h = c / 3;
    const QColor color = Argb(m_crColor, 255);
    QPainterPath hook;
    hook.moveTo(x - h, y + 2 * h);
    hook.cubicTo(x - 2 * h, y + 4 * h, x + 2 * h, y + 4 * h, x + h, y + 2 * h);
    hook.cubicTo(x + h / 2, y + 3 * h / 2, x, y + 3 * h / 2, x, y + h / 2);
    StrokePath(g, hook, QPen(color, c / 3.0, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    StrokeLine(g, QPointF(x, y - 1), QPointF(x, y), QPen(color, c / 3.0, Qt::SolidLine, Qt::RoundCap));
}

void CVisGpsRover::DrawReceiverSilentMark(QPainter& g, int x, int y, int c) const
{
    const QColor inv = Inverted(m_crColor);
    FillBall(g, QRectF(x - c, y - c, 2 * c, 2 * c), QPointF(x, y), inv, Argb(m_crColor, 255));
    const QPen ray(inv, c / 4.0, Qt::SolidLine, Qt::RoundCap);
    // The four short strokes run along the diagonals between a and b from the centre: 5 to 10 on
    // each axis for c = 40.
    const int a = c / 8, b = c / 4;
    const int dirs[4][2] = {{-1, 1}, {1, 1}, {1, -1}, {-1, -1}};
    for (const auto& d : dirs)
        StrokeLine(g, QPointF(x + d[0] * a, y + d[1] * a), QPointF(x + d[0] * b, y + d[1] * b), ray);
    g.setPen(Qt::NoPen);
    g.setBrush(inv);
    g.drawEllipse(QRectF(x - c / 10, y - c / 10, c / 5, c / 5));
}

// Power on and power off share this mark, so the picture does not tell them apart.
void CVisGpsRover::DrawPowerMark(QPainter& g, int x, int y, int c) const
{
    const QColor inv = Inverted(m_crColor);
    const int X0 = x - c, Y0 = y - c, W = 2 * c, H = 2 * c;
    FillBall(g, QRectF(X0, Y0, W, H), QPointF(X0 + 3 * W / 4, Y0 + H / 4), inv, Argb(m_crColor, 255));
    StrokeLine(g, QPointF(x, Y0 + H / 3), QPointF(x, Y0 + 4 * H / 5), QPen(inv, W / 8.0, Qt::SolidLine, Qt::RoundCap));
    const QPen dot(inv, W / 10.0, Qt::SolidLine, Qt::RoundCap);
    // The line is just 0.01 long; what shows is the round cap, a dot of a tenth of the ball's
    // width.
    StrokeLine(g, QPointF(x, Y0 + H / 5), QPointF(x, Y0 + H / 5 + 0.01), dot);
}

void CVisGpsRover::DrawIgnitionBall(QPainter& g, int x, int y, int c) const
{
    FillBall(g, QRectF(x - c, y - c, 2 * c, 2 * c), QPointF(x, y), Inverted(m_crColor), Argb(m_crColor, 255));
}

// Draws the checked movement segments and notes in m_aDrawnHistory which fixes were in view. The
// array is reset and sized before any return, so it fits the history even when the pass is stopped
// halfway; it then names the fixes reached so far.
bool CVisGpsRover::DrawMovements(QPainter& g, CVectorMap* pMap)
{
    const float s = pMap->m_fScale;
    // Sizes in map units: a scale of 0.5 gives a dot radius of 5 and a line width of 8. Truncation
    // makes them 0 at large scales.
    const int r = int(2.5f / s);
    const int w = int(4.0f / s);
    const CMapRect& view = pMap->m_rcView;
    const int nJoin = GetMaxJoinSeconds();
    const int nHistory = int(Track().m_aHistory.size());
    m_aDrawnHistory.assign(Track().m_aHistory.size(), -1);
    if (Track().m_aHistory.empty())
        return true;
    const int64_t tFirst = Track().m_aHistory.front().t.GetTime();
    const QColor lineColor = Argb(m_crColor, 200);
    g.save();
    for (const CTrajSegment& seg : Track().m_aSegments)
    {
        if (!seg.m_nSegCheck || seg.eType != CTrajSegment::TS_MOVE)
            continue;
        // A segment's epoch numbers are clamped to the loaded history; if nothing is left, the
        // loop does not run.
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
            const CMapEpoch& e = Track().m_aHistory[size_t(i)];
            if (e.nType != ET_OK || !ViewHolds(view, e.x, e.y))
                continue;
            m_aDrawnHistory[size_t(i)] = i;
            if (!pPrev)
            {
                pPrev = &e;
                continue;
            }
            // Fixes further apart in time are not joined: with the vehicle's 20 s a gap of 19 s
            // gets a line and one of 20 s does not, while a phone allows 1800 s. pPrev is the last
            // fix in view, so a longer spell outside the view breaks the line.
            if (int64_t(e.t.GetTime()) - pPrev->t.GetTime() < nJoin)
                DrawArrowLine(g, QPointF(pPrev->x, pPrev->y), QPointF(e.x, e.y), lineColor, w);
            pPrev = &e;
            // The alpha here counts from the history's first epoch, not from the newest record as
            // in the recent track.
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
    const int nHistory = int(Track().m_aHistory.size());
    // The movements' pass sized it; kept in bounds when this pass runs alone.
    m_aDrawnHistory.resize(size_t(nHistory), -1);
    const int c = PinSize(pMap->m_fScale);
    for (const CTrajSegment& seg : Track().m_aSegments)
    {
        if (!seg.m_nSegCheck || seg.eType == CTrajSegment::TS_MOVE)
            continue;
        const int i0 = std::max(0, seg.nEpoch0), i1 = std::min(nHistory - 1, seg.nEpoch1);
        for (int i = i0; i <= i1; ++i)
            m_aDrawnHistory[size_t(i)] = i;
        // The epochs are noted before this test, so a stop counts as drawn even when its sign lies
        // outside the view.
        if (!ViewHolds(pMap->m_rcView, seg.ptMapAvg.x(), seg.ptMapAvg.y()))
            continue;
        // A stop that lasts gets sign 0. One whose start and end times are equal gets 1 if it is
        // segment number 1, else 2.
        const int nSign = seg.tTime1 != seg.tTime0 ? 0 : seg.nID == 1 ? 1 : 2;
        DrawStopSign(g, seg.ptMapAvg.x(), seg.ptMapAvg.y(), c, nSign);
    }
}

void CVisGpsRover::DrawStopSign(QPainter& g, int X, int Y, int c, int nSign) const
{
    // For c = 40: e = 36, f = 12, t = 24, gg = 10, f2 = 6. The octagon's corners then lie 24 and
    // 34 from the centre, and all glyph points are derived from the same few values.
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
    // The glyphs are single lines stroked in white, with y growing upward: 0 traces a P, 1 an S
    // and 2 a small e.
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
    QPainterPath glyphPath;
    glyphPath.addPolygon(glyph);
    StrokePath(g, glyphPath, QPen(Qt::white, e / 3.0, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
    g.restore();
}

void CVisGpsRover::DrawMarkers(QPainter& g, CVectorMap* pMap)
{
    if (m_aMarkers.empty())
        return;
    const float s = pMap->m_fScale;
    // A scale of 0.5 gives an arrow of 60 along each axis, a line width of 20 and a thinning step
    // of 20. m / 3 is an integer division.
    const int m = int(30.0f / s);
    const int R = GetRValue(m_crColor), G = GetGValue(m_crColor), B = GetBValue(m_crColor);
    // Red when no other channel exceeds it, greys included; otherwise magenta.
    const QColor color = (R >= G && R >= B) ? QColor(255, 0, 0, 200) : QColor(255, 0, 255, 200);
    const double w = double(m / 3);
    const int nHistory = int(Track().m_aHistory.size());
    const int nStep = int(10.0f / s);
    g.save();
    for (const CTrajMarker& mk : m_aMarkers)
    {
        QPoint pt = mk.ptMap;
        if (mk.nKind == 1 || mk.nKind == 2)
        {
            // Markers hold the segment's number, which is looked up again for each frame. If the
            // segment is gone or unchecked, the marker is kept but not drawn.
            auto it = std::find_if(Track().m_aSegments.begin(), Track().m_aSegments.end(),
                                   [&](const CTrajSegment& seg) { return seg.nID == mk.nSegment; });
            if (it == Track().m_aSegments.end() || !it->m_nSegCheck)
                continue;
            if (mk.nKind == 1)
            {
                const int i0 = std::max(0, it->nEpoch0), i1 = std::min(nHistory - 1, it->nEpoch1);
                QPolygonF kept;
                QPoint last(0, 0);
                for (int i = i0; i <= i1; ++i)
                {
                    const CMapEpoch& e = Track().m_aHistory[size_t(i)];
                    if (e.nType != ET_OK)
                        continue;
                    // Fixes closer than nStep to the last kept one, measured as |dx| + |dy|, are
                    // left out, so a dense track does not pile up tiny legs.
                    if (kept.isEmpty() || std::abs(e.x - last.x()) + std::abs(e.y - last.y()) >= nStep)
                    {
                        kept << QPointF(e.x, e.y);
                        last = QPoint(e.x, e.y);
                    }
                }
                // If all fixes lie within one step, the range's last epoch serves as the second
                // point, so that there is a leg to draw. A range with no fix keeps nothing and is
                // skipped.
                if (kept.size() == 1 && i1 >= i0)
                    kept << QPointF(Track().m_aHistory[size_t(i1)].x, Track().m_aHistory[size_t(i1)].y);
                if (kept.size() < 2)
                    continue;
                QPainterPath path;
                // The last leg is left out of the path and drawn as the arrow, which gives the
                // head its direction. With two points the arrow is all there is.
                path.addPolygon(QPolygonF(kept.mid(0, kept.size() - 1)));
                StrokePath(g, path, QPen(color, w, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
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

// Three nested balls lit from opposite corners in turn, which gives the look of a ring. The insets
// are taken from the width for both axes: w = 48 gives 6 and 8, so widths of 48, 36 and 32.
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
