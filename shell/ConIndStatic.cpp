/*
 * Paints a round lamp with a caption from a single state number. Setting the state only stores it
 * and schedules a repaint; painting then derives colours and text from it, and the same captions
 * determine the width the widget asks for. Values outside 0 to 3 are accepted and fall to the
 * default branches.
 */
#include "ConIndStatic.h"

#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <algorithm>
#include <cmath>

CConIndStatic::CConIndStatic(QWidget* pParent) : QWidget(pParent)
{
    // Qt then skips erasing the background, so paintEvent has to fill the whole rectangle itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

int CConIndStatic::WidthFor(int nHeight) const
{
    const QFontMetrics fm(font());
    int nCaption = 0;
    // Measures all captions, not just the current one, so the wanted width stays the same when the
    // state changes.
    for (int nState = 0; nState <= 3; ++nState)
        nCaption = std::max(nCaption, fm.horizontalAdvance(GetCaption(nState)));
    // The disc is as wide as the lamp is high; the caption starts 8 pixels right of it.
    return nHeight + 8 + nCaption + 2;
}

QSize CConIndStatic::sizeHint() const
{
    return QSize(WidthFor(16), 16);
}

void CConIndStatic::SetState(int32_t nState)
{
    m_nState = nState;
    update();
}

QString CConIndStatic::GetCaption(int32_t nState)
{
    switch (nState)
    {
    case 0: return QStringLiteral("Выключено");
    case 1: return QStringLiteral("Подключение ...");
    case 2: return QStringLiteral("Включено");
    case 3: return QStringLiteral("Перезагрузка...");
    default: return QString();
    }
}

QColor CConIndStatic::GetDiscColor(int32_t nState)
{
    switch (nState)
    {
    case 1: return QColor::fromRgba(0xFFCCCC00);  // the brighter of the two connecting yellows
    case 2: return QColor::fromRgba(0xFF009900);
    case 3: return QColor::fromRgba(0xFFC0C000);
    // Covers state 0 as well as unknown values.
    default: return QColor::fromRgba(0xFFFF0000);
    }
}

QColor CConIndStatic::GetRingColor(int32_t nState) const
{
    // When on, the rings take the disc's green; otherwise they follow the palette's dark shade,
    // forced opaque.
    if (nState == 2)
        return GetDiscColor(2);
    QColor shadow = palette().color(QPalette::Dark);
    shadow.setAlpha(255);
    return shadow;
}

void CConIndStatic::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Button));
    p.setRenderHint(QPainter::Antialiasing);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    // The lamp is a square at the left edge, limited by the smaller side.
    const int d = qMin(width(), height());
    struct Disc
    {
        int inset;
        double centre;  // of the light, as a share of d
        QColor colour;
    } discs[] = {
        {0, 0.25, GetRingColor(m_nState)},
        {2, 0.75, GetRingColor(m_nState)},
        {3, 0.25, GetDiscColor(m_nState)},
    };
    // Drawn from largest to smallest, so each disc leaves a rim of the one beneath: 2 pixels, then
    // 1. The middle one is lit from the opposite corner, which gives the bevel.
    for (const Disc& disc : discs)
    {
        const double size = d - 2 * disc.inset;
        // A very small widget leaves no room for the inner discs; with d = 6 the inset of 3 gives
        // size 0.
        if (size <= 0)
            continue;
        const QRectF r(disc.inset, disc.inset, size, size);
        // White at the light, the disc's colour where the farthest edge is reached.
        const QPointF light(d * disc.centre, d * disc.centre);
        const QPointF centre = r.center();
        // Distance from light to centre plus the radius. For d = 16 and inset 0, the light is at
        // (4, 4) and the centre at (8, 8), so the reach is about 5.66 + 8 = 13.66.
        const double reach = std::hypot(centre.x() - light.x(), centre.y() - light.y()) + size / 2;
        QRadialGradient g(light, reach);
        g.setColorAt(0, Qt::white);
        g.setColorAt(1, disc.colour);
        QPainterPath path;
        path.addEllipse(r);
        p.fillPath(path, g);
    }
    const QString caption = GetCaption(m_nState);
    if (!caption.isEmpty())
    {
        p.setPen(palette().color(QPalette::ButtonText));
        // The offset of 8 must match the one in WidthFor, or the longest caption may be cut off.
        p.drawText(QRect(d + 8, 0, qMax(0, width() - d - 8), height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   caption);
    }
}
