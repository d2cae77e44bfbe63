#include "reports/QelCurve.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPolygon>
#include <QStaticText>

#include <algorithm>
#include <climits>
#include <optional>
#include <cmath>

namespace {

// The labels "name value" above one curve's bars. The name is laid out once for all of them: a
// year of refuels and drains is thousands of labels.
class CBarLabeller
{
public:
    CBarLabeller(QPainter& dc, const QString& strName)
        : m_dc(dc), m_fm(dc.font()), m_rcClip(dc.hasClipping() ? dc.clipBoundingRect().toAlignedRect() : QRect())
    {
        const QString strPrefix = strName + QLatin1Char(' ');
        m_name.setTextFormat(Qt::PlainText);
        m_name.setText(strPrefix);
        m_name.prepare(dc.transform(), dc.font());
        m_nPrefixWidth = m_fm.horizontalAdvance(strPrefix);
    }

    void Draw(const QPoint& top, double dValue)
    {
        const QString strValue = QString::asprintf("%.1f", dValue);
        const int tw = m_nPrefixWidth + m_fm.horizontalAdvance(strValue), th = m_fm.height();
        const QRect rcText(top.x() - tw / 2, top.y() - 2 - th, tw, th);
        if (!m_rcClip.isNull() && !m_rcClip.intersects(rcText))
            return;
        m_dc.fillRect(rcText, m_dc.background());
        m_dc.drawStaticText(rcText.topLeft(), m_name);
        m_dc.drawText(QPoint(rcText.left() + m_nPrefixWidth, rcText.top() + m_fm.ascent()), strValue);
    }

private:
    QPainter& m_dc;
    QFontMetrics m_fm;
    QRect m_rcClip;
    QStaticText m_name;
    int m_nPrefixWidth = 0;
};

} // namespace

void CQelCurve::SetData(int id, const QString& name, const std::vector<CF2DPoint>& samples)
{
    m_nId = id;
    m_strName = name;
    m_aSamples = samples;
    m_ptMin = m_ptMax = CF2DPoint();
    if (samples.empty())
        return;
    m_ptMin = m_ptMax = samples.front();
    for (const CF2DPoint& pt : samples)
    {
        if (!std::isfinite(pt.x) || !std::isfinite(pt.y))
        {
            m_ptMin = m_ptMax = CF2DPoint(NAN, NAN);
            return;
        }
        m_ptMin.x = std::min(m_ptMin.x, pt.x);
        m_ptMin.y = std::min(m_ptMin.y, pt.y);
        m_ptMax.x = std::max(m_ptMax.x, pt.x);
        m_ptMax.y = std::max(m_ptMax.y, pt.y);
    }
}

bool CQelCurve::HasFiniteExtent() const
{
    return std::isfinite(m_ptMin.x) && std::isfinite(m_ptMin.y) && std::isfinite(m_ptMax.x) && std::isfinite(m_ptMax.y);
}

void CQelCurve::SetPen(int width, COLORREF colour)
{
    m_crColor = colour;
    m_nWidth = width;
    // Bevelled joins: round ones cost the stroker twice the time on a long curve and look the
    // same at the widths of the charts.
    m_pen = QPen(QelColor(colour), std::max(width, 1), Qt::SolidLine, Qt::FlatCap, Qt::BevelJoin);
}

QPoint CQelCurve::PointToClient(const CF2DPoint& pt, const CQelRect& plot, const CF2DRect& view)
{
    const double px = plot.left + double(plot.right - plot.left) / (view.second.x - view.first.x) * (pt.x - view.first.x);
    const double py =
        plot.bottom - double(plot.bottom - plot.top) / (view.second.y - view.first.y) * (pt.y - view.first.y);
    return QPoint(QelPixel(px), QelPixel(py));
}

QPoint CQelCurve::SampleToClient(size_t i, const CQelRect& plot, const CF2DRect& view) const
{
    return PointToClient(m_aSamples[i], plot, view);
}

void CQelCurve::Draw(QPainter& dc, const CQelRect& plot, const CF2DRect& view, int nPass) const
{
    if (m_aSamples.empty() || !m_bVisible || !HasFiniteExtent() || (nPass == 1 && m_nStyle != STYLE_BARS))
        return;
    const QPen penOld = dc.pen();
    dc.setPen(m_pen);
    switch (m_nStyle)
    {
    case STYLE_BARS:
    {
        std::optional<CBarLabeller> labels;
        if (nPass == 1)
        {
            labels.emplace(dc, m_strName);
            dc.setPen(QPen(Qt::black));
        }
        for (size_t i = 0; i < m_aSamples.size(); ++i)
        {
            const QPoint base = PointToClient(CF2DPoint(m_aSamples[i].x, view.first.y), plot, view);
            const QPoint top = SampleToClient(i, plot, view);
            if (nPass == 0)
            {
                const int l = top.x() - m_nWidth / 2, r = base.x() + m_nWidth / 2;
                if (r > l && base.y() > top.y())
                    dc.fillRect(QRect(l, top.y(), r - l, base.y() - top.y()), QelColor(m_crColor));
            }
            else
                labels->Draw(top, m_aSamples[i].y);
        }
        break;
    }
    case STYLE_LINES:
    case STYLE_LINES_CROSSES:
    case STYLE_CROSSES:
        if (m_nStyle != STYLE_CROSSES)
            DrawLines(dc, plot, view);
        if (m_nStyle != STYLE_LINES)
        {
            QPoint last(INT_MIN, INT_MIN);
            for (size_t i = 0; i < m_aSamples.size(); ++i)
            {
                const QPoint p = SampleToClient(i, plot, view);
                if (p == last)
                    continue;
                last = p;
                dc.drawLine(p.x() - 2, p.y() - 2, p.x() + 2, p.y() + 2);
                dc.drawLine(p.x() - 2, p.y() + 2, p.x() + 2, p.y() - 2);
            }
        }
        break;
    case STYLE_MEAN_CIRCLE:
        if (m_aSamples.size() > 1)
        {
            CF2DPoint sum;
            for (const CF2DPoint& pt : m_aSamples)
            {
                sum.x += pt.x;
                sum.y += pt.y;
            }
            const double n = double(m_aSamples.size());
            const QPoint c = PointToClient(CF2DPoint(sum.x / n, sum.y / n), plot, view);
            dc.drawEllipse(QRect(c.x() - 4, c.y() - 4, 8, 8));
        }
        break;
    default:
        break;
    }
    dc.setPen(penOld);
}

// Neighbours within the maximum gap are joined with the main pen, others not at all. Runs of samples that fall into one pixel column are drawn as
// the column's entry, its lowest and highest pixel and its exit, which covers the same pixels
// as every segment between them: a year of 30-second samples is a few thousand points, not a
// million segments. Samples beyond the plot's sides share one column each, as nothing of the
// segments between them shows.
// The polyline is stroked in pieces of kPiece points: the rasterizer's cost grows faster than the
// path on a long wide stroke (a year's unbroken curve stroked as one path took a quarter of a
// second). Each piece starts with the last two points of the one before, so that every join is
// drawn with its two segments and the shared segment twice: the solid, opaque, aliased pen
// covers the same pixels as one path would. Pieces outside the painter's clip are not stroked.
void CQelCurve::DrawLines(QPainter& dc, const CQelRect& plot, const CF2DRect& view) const
{
    constexpr qsizetype kPiece = 64;
    const size_t n = m_aSamples.size();
    if (n < 2)
        return;
    // PointToClient with its factors taken once.
    const double kx = double(plot.right - plot.left) / (view.second.x - view.first.x);
    const double ky = double(plot.bottom - plot.top) / (view.second.y - view.first.y);
    const auto toClient = [&](const CF2DPoint& pt) {
        return QPoint(QelPixel(plot.left + kx * (pt.x - view.first.x)), QelPixel(plot.bottom - ky * (pt.y - view.first.y)));
    };
    const QRect rcClip = dc.hasClipping() ? dc.clipBoundingRect().toAlignedRect() : QRect();
    const int nReach = m_pen.width() + 1;
    QPolygon poly;
    poly.reserve(kPiece);
    // Whether any point of the open piece may show: its extent, grown by the pen's reach.
    int xMin = INT_MAX, xMax = INT_MIN, yMin = INT_MAX, yMax = INT_MIN;
    const auto widen = [&](const QPoint& p) {
        xMin = std::min(xMin, p.x()), xMax = std::max(xMax, p.x());
        yMin = std::min(yMin, p.y()), yMax = std::max(yMax, p.y());
    };
    const auto stroke = [&]() {
        if (poly.isEmpty())
            return;
        if (!rcClip.isNull() && !QRect(QPoint(xMin - nReach, yMin - nReach), QPoint(xMax + nReach, yMax + nReach)).intersects(rcClip))
            return;
        if (poly.size() >= 2)
            dc.drawPolyline(poly);
        else  // a lone sample between gaps still shows
            dc.drawPoint(poly.constFirst());
    };
    const auto append = [&](const QPoint& p) {
        if (!poly.isEmpty() && poly.constLast() == p)
            return;
        if (poly.size() == kPiece)
        {
            stroke();
            const QPoint a = poly[kPiece - 2], b = poly[kPiece - 1];
            poly.resize(0);
            poly.append(a);
            poly.append(b);
            xMin = yMin = INT_MAX, xMax = yMax = INT_MIN;
            widen(a), widen(b);
        }
        poly.append(p);
        widen(p);
    };
    struct CColumn
    {
        int nKey;
        QPoint first, last, lo, hi;
        size_t nLo, nHi;
    } col{};
    const auto key = [&](const QPoint& p) { return std::clamp(p.x(), plot.left - 2, plot.right + 2); };
    size_t nSeq = 0;
    const auto start = [&](const QPoint& p) { col = {key(p), p, p, p, p, nSeq, nSeq}; };
    const auto close = [&]() {
        append(col.first);
        if (col.nLo <= col.nHi)
            append(col.lo), append(col.hi);
        else
            append(col.hi), append(col.lo);
        append(col.last);
    };
    const auto flush = [&]() {
        stroke();
        poly.resize(0);
        xMin = yMin = INT_MAX, xMax = yMax = INT_MIN;
    };

    start(toClient(m_aSamples[0]));
    const bool bAlwaysJoined = std::isnan(m_dMaxGap);
    for (size_t i = 1; i < n; ++i)
    {
        ++nSeq;
        const QPoint cur = toClient(m_aSamples[i]);
        if (bAlwaysJoined || std::fabs(m_aSamples[i].x - m_aSamples[i - 1].x) <= m_dMaxGap)
        {
            if (key(cur) != col.nKey)
            {
                close();
                start(cur);
            }
            else
            {
                col.last = cur;
                if (cur.y() < col.lo.y())
                    col.lo = cur, col.nLo = nSeq;
                if (cur.y() > col.hi.y())
                    col.hi = cur, col.nHi = nSeq;
            }
        }
        else
        {
            // Nothing was measured over the gap: the line stops and starts again after it.
            close();
            flush();
            start(cur);
        }
    }
    close();
    flush();
}

void CQelBarCurve::SetBarData(int id, const QString& name, const std::vector<CF2DPoint>& samples,
                              const std::vector<double>& second, const std::vector<double>& base)
{
    SetData(id, name, samples);
    m_aBase = base;
    m_aSecond = second;
}

void CQelBarCurve::Draw(QPainter& dc, const CQelRect& plot, const CF2DRect& view, int nPass) const
{
    if (m_aSamples.empty() || !m_bVisible || !HasFiniteExtent() || m_nStyle != STYLE_BARS)
        return;
    const size_t n = std::min(m_aSamples.size(), m_aBase.size());
    const QPen penOld = dc.pen();
    std::optional<CBarLabeller> labels;
    if (nPass == 1)
    {
        labels.emplace(dc, m_strName);
        dc.setPen(QPen(Qt::black));
    }
    for (size_t i = 0; i < n; ++i)
    {
        if (!std::isfinite(m_aBase[i]))
            continue;
        const double x = m_aSamples[i].x;
        const QPoint base = PointToClient(CF2DPoint(x, m_aBase[i]), plot, view);
        const QPoint top = PointToClient(CF2DPoint(x, m_aBase[i] + m_aSamples[i].y), plot, view);
        if (nPass == 0)
        {
            const int l = top.x() - m_nWidth / 2, r = base.x() + m_nWidth / 2;
            if (r > l && base.y() > top.y())
                dc.fillRect(QRect(l, top.y(), r - l, base.y() - top.y()), QelColor(m_crColor));
        }
        else
            labels->Draw(top, m_aSamples[i].y);
    }
    dc.setPen(penOld);
}
