/*
 * Chooses round bounds for a plot's axes, reserves a strip for each axis and draws its grid lines,
 * ticks, labels and title. SetRange comes first, because the tick labels, and with them the width
 * of a vertical axis, depend on the range; Measure then sets the strip that Draw places the title
 * by. Measure and Draw both go through ForEachTick and FormatLabel, so the labels measured are
 * those drawn. The vertical axes write their labels in the horizontal axis's font and only their
 * titles in their own.
 */
#include "reports/QelAxis.h"

#include "core/Log.h"
#include "reports/QelPlot.h"

#include <QFontMetrics>
#include <QPainter>

#include <cfloat>
#include <climits>

// Cuts off the fraction and clamps to the 32-bit range; NaN becomes time 0. The limits are tested
// while the value is still a double, because converting one out of range to an integer is
// undefined.
CTime32 QelTimeOf(double v)
{
    if (std::isnan(v))
        return CTime32(0);
    const double t = std::trunc(v);
    if (t <= double(INT32_MIN))
        return CTime32(INT32_MIN);
    if (t >= double(INT32_MAX))
        return CTime32(INT32_MAX);
    return CTime32(int32_t(t));
}

// Places a single line by its measured size; text with line breaks or justified text is left to
// QPainter's own layout. Without a horizontal or vertical flag the text starts at the left or the
// top, and text larger than the rectangle runs over it unclipped.
void DrawTextIn(QPainter& dc, const QFontMetrics& fm, const QRect& rc, int nFlags, const QString& strText)
{
    if (strText.contains(QLatin1Char('\n')) || (nFlags & Qt::AlignJustify))
    {
        dc.drawText(rc, nFlags | Qt::TextDontClip, strText);
        return;
    }
    const int w = fm.horizontalAdvance(strText);
    int x = rc.left();
    if (nFlags & Qt::AlignHCenter)
        x += (rc.width() - w) / 2;
    else if (nFlags & Qt::AlignRight)
        x += rc.width() - w;
    int y = rc.top();
    if (nFlags & Qt::AlignVCenter)
        y += (rc.height() - fm.height()) / 2;
    else if (nFlags & Qt::AlignBottom)
        y += rc.height() - fm.height();
    // This drawText overload takes the baseline, not the top of the text, hence the ascent.
    dc.drawText(QPoint(x, y + fm.ascent()), strText);
}

// Finds a round step that divides the span into a few intervals and widens the range to multiples
// of it. For 2 to 32 the span 30 becomes 3.0 with e = 1, factor 0.5 fits 6 times without
// remainder, the step is 5, and the axis runs from 0 to 35 in 7 intervals. An axis that is not
// automatic, or a span that cannot be used, keeps its former range.
void CQelAxis::SetRange(double a, double b)
{
    if (!m_bAuto)
        return;
    double dSpan = b - a;
    // Written as a negation so that NaN is refused along with zero and negative spans.
    if (!(dSpan > 0) || !std::isfinite(dSpan))
    {
        LogDebug("Can't change axis parameters in GetXAxisMinMax\n");
        return;
    }
    // The cast cuts towards zero, so spans below 1 come out differently from those above. The two
    // corrections that follow bring both into the range above 0.3 up to 3, which the factors are
    // made for: 0.02 gives e = -1 and 0.2, then e = -2 and 2.0.
    int e = int(std::log10(dSpan));
    dSpan /= std::pow(10.0, e);
    if (dSpan > 3.0)
    {
        ++e;
        dSpan /= 10;
    }
    if (dSpan <= 0.3)
    {
        --e;
        dSpan *= 10;
    }
    // Single-precision factors on purpose: a span that is a decimal multiple of 0.1 leaves
    // almost a whole factor as remainder, so 0.25 and 0.5 win where they fit.
    static const float c_aFactors[] = {0.1f, 0.15f, 0.2f, 0.25f, 0.3f, 0.4f, 0.5f, 0.6f};
    double dBest = DBL_MAX;
    float fFactor = 0;
    for (float f : c_aFactors)
    {
        const double h = dSpan / f;
        const double m = std::ceil(h);
        // The part of the span left over after whole steps, in units of the scaled span. The
        // smallest one wins among factors that need 2 to 6 steps; on a tie the earlier, smaller
        // factor stays.
        const double r = (h - std::floor(h)) * f;
        if (r < dBest && m >= 2 && m <= 6)
        {
            dBest = r;
            fFactor = f;
        }
    }
    if (fFactor == 0)
    {
        LogDebug("Can't change axis parameters in GetXAxisMinMax\n");
        return;
    }
    const double dStep = double(float(std::pow(10.0, e))) * fFactor;
    // Both ends move outwards, so the given range always lies inside the axis, which may therefore
    // have more intervals than the steps counted above.
    m_dMin = std::floor(a / dStep) * dStep;
    m_dMax = std::ceil(b / dStep) * dStep;
    m_nIntervals = int((m_dMax - m_dMin) / dStep);
}

QString CQelAxis::FormatLabel(double v) const
{
    switch (m_nLabelKind)
    {
    case 1:
    // Kind 2 has the same label as kind 1; the horizontal axis adds a second line with the date
    // for it.
    case 2:
        return QelTimeOf(v).Format("%H:%M:%S");
    case 3:
        return QString::asprintf("%.4g", v);
    case 4:
        return QString::asprintf("%.0f", v);
    default:
        return QString::asprintf("%.2f", v);
    }
}

namespace {

// Text is drawn in black whatever pen the lines use.
class CTextPen
{
public:
    explicit CTextPen(QPainter& dc) : m_dc(dc), m_pen(dc.pen()) {}
    // Gives the painter back the pen it had when the object was made, so what is drawn next does
    // not inherit the black text pen.
    ~CTextPen() { m_dc.setPen(m_pen); }
    void Text() { m_dc.setPen(QPen(Qt::black)); }
    void Lines() { m_dc.setPen(m_pen); }

private:
    QPainter& m_dc;
    QPen m_pen;
};

bool SameLocalDay(double a, double b)
{
    struct tm ta = {}, tb = {};
    // Times that cannot be converted count as the same day, so they do not cause a date under
    // every tick.
    if (!QelTimeOf(a).GetLocalTm(&ta) || !QelTimeOf(b).GetLocalTm(&tb))
        return true;
    return ta.tm_year == tb.tm_year && ta.tm_mon == tb.tm_mon && ta.tm_mday == tb.tm_mday;
}

bool IsLocalMidnight(double v)
{
    struct tm t = {};
    return QelTimeOf(v).GetLocalTm(&t) && t.tm_hour == 0 && t.tm_min == 0 && t.tm_sec == 0;
}

// Text reading upwards with the top of its letters at x and its start at y.
void DrawUpwards(QPainter& dc, int x, int y, const QFont& font, const QString& text)
{
    const QFontMetrics fm(font);
    dc.save();
    dc.setFont(font);
    // Moving the origin before turning makes (x, y) the pivot: the text's own x axis then runs up
    // the screen and its y axis to the right. save() and restore() keep both steps from affecting
    // later drawing.
    dc.translate(x, y);
    dc.rotate(-90);
    dc.drawText(QRect(0, 0, fm.horizontalAdvance(text), fm.height()), Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip,
                text);
    dc.restore();
}

} // namespace

void CQelXAxis::Measure(const CQelRect& inner, const CQelPlot&)
{
    const QFontMetrics fm(m_font);
    const int th = fm.height();
    // Draw() reads this tick length, so Measure() has to run before it.
    m_nTickLength = th / 2;
    // Half a text height for the tick and a whole one for the label, with a gap above and below: a
    // height of 16 gives 8 + 16 = 24 plus two gaps. Dates and a title each add another line and
    // gap.
    int h = c_nVGap + 3 * th / 2 + c_nVGap;
    if (m_nLabelKind == 2)
        h += th + c_nVGap;
    if (!m_strTitle.isEmpty())
        h += fm.height() + c_nVGap;
    m_rcStrip = {inner.left, inner.bottom - h, inner.right, inner.bottom};
}

void CQelXAxis::Draw(QPainter& dc, const CQelPlot& plot) const
{
    dc.setFont(m_font);
    const QFontMetrics fm(m_font);
    const int th = fm.height();
    const CF2DRect& view = plot.GetView(false);
    const bool bMultiDay = m_nLabelKind == 2 && !SameLocalDay(m_dMin, m_dMax);
    CTextPen pens(dc);
    ForEachTick([&](double v, double dStep, int k) {
        const QPoint p = plot.DataToClient(v, view.first.y);
        const QString strLabel = FormatLabel(v);
        const int tw = fm.horizontalAdvance(strLabel);
        const int nTop = p.y() + c_nVGap + m_nTickLength;
        pens.Text();
        dc.drawText(QRect(p.x() - tw / 2, nTop, tw, th), Qt::AlignHCenter | Qt::TextSingleLine | Qt::TextDontClip,
                    strLabel);
        pens.Lines();
        // One line serves as grid line and tick: it crosses the view and runs on below it to the
        // top of the label.
        dc.drawLine(plot.DataToClient(v, view.second.y), QPoint(p.x(), nTop));
        // Across several days every tick gets its date; within one day only the first, the last
        // and a local midnight do. The last tick is known by the next one passing the end by over
        // a fifth of a step, which tolerates rounding: with step 3600 and end 7200, the tick at
        // 3600 reaches 7200, under the limit of 7920, while the one at 7200 reaches 10800.
        if (m_nLabelKind == 2 &&
            (bMultiDay || IsLocalMidnight(v) || k == 0 || v + dStep > m_dMax + dStep / 5))
        {
            const QString strDate = QelTimeOf(v).Format("%d.%m.%y");
            const int dw = fm.horizontalAdvance(strDate);
            pens.Text();
            dc.drawText(QRect(p.x() - dw / 2, nTop + th + c_nVGap, dw, th),
                        Qt::AlignHCenter | Qt::TextSingleLine | Qt::TextDontClip, strDate);
        }
    });
    if (!m_strTitle.isEmpty())
    {
        const int tw = fm.horizontalAdvance(m_strTitle);
        const int cx = plot.DataToClient((m_dMin + m_dMax) / 2, view.first.y).x();
        pens.Text();
        dc.drawText(QRect(cx - tw / 2, m_rcStrip.bottom - c_nVGap - th, tw, th),
                    Qt::AlignHCenter | Qt::TextSingleLine | Qt::TextDontClip, m_strTitle);
    }
}

int CQelYAxis::MeasureWidth(const CQelPlot& plot) const
{
    // The same font that Draw() uses for the labels; measured with another, the strip could be too
    // narrow for them.
    const QFontMetrics fm(plot.m_xAxis.m_font);
    int nWidest = 0;
    ForEachTick([&](double v, double, int) { nWidest = std::max(nWidest, fm.horizontalAdvance(FormatLabel(v))); });
    int w = nWidest + c_nHGap + c_nHGap;
    if (!m_strTitle.isEmpty())
        w += 3 * QFontMetrics(m_font).height() / 2 + c_nHGap;
    return w;
}

void CQelYAxis::Measure(const CQelRect& inner, const CQelPlot& plot)
{
    m_rcStrip = {inner.left, inner.top, inner.left + MeasureWidth(plot), inner.bottom};
}

void CQelYAxis::Draw(QPainter& dc, const CQelPlot& plot) const
{
    const QFont& font = plot.m_xAxis.m_font;
    dc.setFont(font);
    const QFontMetrics fm(font);
    const int th = fm.height();
    const CF2DRect& view = plot.GetView(false);
    CTextPen pens(dc);
    ForEachTick([&](double v, double, int) {
        QPoint p = plot.DataToClient(view.first.x, v);
        // Moves the point out past the view's edge: the label ends there, and the grid line drawn
        // below runs on to it as the tick.
        p.rx() -= c_nHGap;
        const QString strLabel = FormatLabel(v);
        const int tw = fm.horizontalAdvance(strLabel);
        pens.Text();
        dc.drawText(QRect(p.x() - tw, p.y() - th / 2, tw, th), Qt::AlignHCenter | Qt::TextSingleLine | Qt::TextDontClip,
                    strLabel);
        pens.Lines();
        dc.drawLine(plot.DataToClient(view.second.x, v), p);
    });
    if (!m_strTitle.isEmpty())
    {
        const int nLength = QFontMetrics(m_font).horizontalAdvance(m_strTitle);
        // The title reads upwards while y grows downwards, so it starts half its length below the
        // middle of the range in order to be centred on it.
        const int y = plot.DataToClient(view.first.x, (m_dMin + m_dMax) / 2).y() + nLength / 2;
        pens.Text();
        DrawUpwards(dc, m_rcStrip.left + c_nHGap, y, m_font, m_strTitle);
    }
}

void CQelYAxisSecondary::Measure(const CQelRect& inner, const CQelPlot& plot)
{
    m_rcStrip = {inner.right - MeasureWidth(plot), inner.top, inner.right, inner.bottom};
}

void CQelYAxisSecondary::Draw(QPainter& dc, const CQelPlot& plot) const
{
    const QFont& font = plot.m_xAxis.m_font;
    dc.setFont(font);
    const QFontMetrics fm(font);
    const int th = fm.height();
    const double dRight = plot.GetView(false).second.x;
    CTextPen pens(dc);
    ForEachTick([&](double v, double, int) {
        // Ticks and title must both pass true here, or the title would be centred by another
        // mapping than the ticks.
        const QPoint q = plot.DataToClient(dRight, v, true);
        const QPoint p(q.x() + c_nHGap, q.y());
        const QString strLabel = FormatLabel(v);
        const int tw = fm.horizontalAdvance(strLabel);
        pens.Text();
        dc.drawText(QRect(p.x() + c_nHGap, p.y() - th / 2, tw, th), Qt::AlignRight | Qt::TextSingleLine | Qt::TextDontClip,
                    strLabel);
        pens.Lines();
        // Just a short tick outside the view; unlike the other two axes this one draws no line
        // across the plot.
        dc.drawLine(q, p);
    });
    if (!m_strTitle.isEmpty())
    {
        const QFontMetrics fmTitle(m_font);
        const int nLength = fmTitle.horizontalAdvance(m_strTitle);
        const int y = plot.DataToClient(dRight, (m_dMin + m_dMax) / 2, true).y() + nLength / 2;
        pens.Text();
        DrawUpwards(dc, m_rcStrip.right + c_nHGap - fmTitle.height(), y, m_font, m_strTitle);
    }
}
