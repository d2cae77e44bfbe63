/*
 * Holds one map layer's colours, pens and brushes, and moves them to and from the map file.
 * Reading takes the stored colours first, lets a table keyed by layer id replace some of them, and
 * then builds the GDI pen and brush for the normal scheme. Grey counterparts are either fixed in
 * that table or computed from the normal colours. Switching the scheme afterwards rebuilds the
 * drawing tools from these kept values, so it can be undone.
 */
#include "MapLayer.h"

#include "map/MapDb.h"

#include <bit>
#include <cmath>

CMapLayer::CMapLayer(uint8_t nId, uint32_t dwFill, float fPenWidth, bool bGdiPlus)
    : m_nId(nId), m_dwFill(dwFill), m_dwPenColor(dwFill), m_fPenWidth(fPenWidth), m_bGdiPlus(bGdiPlus ? 1 : 0)
{
    m_pen = QPen(FromArgb(dwFill), 0);
    m_brush = QBrush(FromArgb(dwFill));
    // One entry, matching the single pass that m_nPasses starts with.
    m_smoothing.push_back(1);
}

uint32_t CMapLayer::GreyOf(uint32_t c)
{
    const double r = c & 0xFF, g = (c >> 8) & 0xFF, b = (c >> 16) & 0xFF;
    // 0x99CCCC gives sqrt((204*204 + 204*204 + 153*153) / 3) = 188.5, cut to 188, so the result is
    // 0xBCBCBC. The value never exceeds 255, so the multiplication below cannot carry from one
    // component into the next.
    const uint32_t v = uint32_t(std::sqrt((r * r + g * g + b * b) / 3.0));
    return (c & 0xFF000000u) | (v * 0x010101u);
}

void CMapLayer::ComputeGreyColors()
{
    m_crGreyGdiPen = GreyOf(m_crGdiPen) & 0xFFFFFF;
    m_crGreyGdiBrush = GreyOf(m_crGdiBrush) & 0xFFFFFF;
    // The fill is ARGB: the grey of its colour with its own alpha.
    const uint32_t rgb = m_dwFill & 0xFFFFFF;
    // GreyOf takes red from the low byte, while ARGB keeps blue there, so the two are swapped
    // first.
    const uint32_t bgr = ((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16);
    m_dwGreyFill = (m_dwFill & 0xFF000000u) | (GreyOf(bgr) & 0xFFFFFF);
}

// Needs the id, fill and GDI colours already set, because the derived greys are computed from
// them. Ids without a case keep their colours and only get greys.
void CMapLayer::SetDefaultColors()
{
    switch (m_nId)
    {
    case 1:
        m_crGdiPen = m_crGdiBrush = 0x99CCCC;
        m_crGreyGdiPen = m_crGreyGdiBrush = 0xCCCCCC;
        break;
    case 4:
        m_crGdiPen = m_crGdiBrush = 0x99CC99;
        m_crGreyGdiPen = m_crGreyGdiBrush = 0xCCCCCC;
        break;
    case 7:
    case 8:
        m_crGdiPen = m_crGdiBrush = 0xFFCC99;
        m_crGreyGdiPen = m_crGreyGdiBrush = 0x999999;
        break;
    case 15:
    case 17:
        m_crGdiPen = 0x999999;
        m_crGreyGdiPen = 0x202020;
        m_crGreyGdiBrush = GreyOf(m_crGdiBrush) & 0xFFFFFF;  // no fixed grey for this kind: derived
        break;
    case 16:
        m_crGreyGdiPen = m_crGreyGdiBrush = 0xF0F0F0;
        m_dwGreyFill = 0xFFF0F0F0u;
        break;
    case 20:
        m_crGreyGdiPen = 0x202020;
        m_crGreyGdiBrush = 0xA0A0A0;
        break;
    case 22:
        m_crGreyGdiPen = GreyOf(m_crGdiPen) & 0xFFFFFF;  // no fixed grey for this kind: derived
        m_crGreyGdiBrush = 0x000000;
        m_dwFill = 0xFFCC0033u;
        m_brush = QBrush(FromArgb(m_dwFill));
        m_dwGreyFill = 0xFF000000u;
        break;
    case 35:
        m_crGreyGdiPen = GreyOf(m_crGdiPen) & 0xFFFFFF;  // no fixed grey for this kind: derived
        m_crGreyGdiBrush = 0x333333;
        // One fill for both schemes, so this layer's fill brush looks the same in either.
        m_dwFill = m_dwGreyFill = 0xFF333333u;
        m_brush = QBrush(FromArgb(m_dwFill));
        break;
    case 36:
        m_crGdiPen = 0x0033CC;
        m_crGdiBrush = 0x99CCCC;
        m_crGreyGdiPen = m_crGreyGdiBrush = 0xFFFFFF;
        break;
    default:
        ComputeGreyColors();
        break;
    }
}

void CMapLayer::Serialize(CMapDb& db, bool bReading)
{
    if (!bReading)
    {
        db.WriteByte(2);
        db.WriteByte(m_nId);
        db.WriteDword(m_dwFill);
        db.WriteDword(m_pen.color().isValid() ? m_dwPenColor : 0xFF000000u);
        db.WriteDword(std::bit_cast<uint32_t>(m_fPenWidth));
        db.WriteDword(m_crGdiPen);
        db.WriteDword(m_crGdiBrush);
        return;
    }
    uint8_t byVersion = 0, byId = 0;
    uint32_t fill = 0, pen = 0, width = 0, gdiPen = 0, gdiBrush = 0;
    db.ReadByte(byVersion);
    // Checked before any member is assigned, so a record of another version leaves the layer as it
    // was.
    if (byVersion != 2)
        throw CMapDbException(CMapDbException::badVersion, QStringLiteral("MapLayer"));
    db.ReadByte(byId);
    db.ReadDword(fill);
    db.ReadDword(pen);
    db.ReadDword(width);
    db.ReadDword(gdiPen);
    db.ReadDword(gdiBrush);
    m_nId = byId;
    m_dwFill = fill;
    m_brush = QBrush(FromArgb(fill));
    m_dwPenColor = pen;
    m_fPenWidth = std::bit_cast<float>(width);
    m_pen = QPen(FromArgb(pen), 0);
    // A NaN, infinite, zero or negative width becomes 0, which Qt draws as a one-pixel line at any
    // scale; m_fPenWidth keeps the stored bits for writing back.
    m_pen.setWidthF(std::isfinite(m_fPenWidth) && m_fPenWidth > 0 ? m_fPenWidth : 0);
    m_crGdiPen = gdiPen;
    m_crGdiBrush = gdiBrush;
    // Must follow the assignments above and precede the GDI pen and brush below, which take the
    // colours it may replace.
    SetDefaultColors();
    m_gdiPen = QPen(FromColorRef(m_crGdiPen), 0);
    m_gdiBrush = QBrush(FromColorRef(m_crGdiBrush));
}

void CMapLayer::ApplyColorScheme(bool bGrey)
{
    m_gdiPen = QPen(FromColorRef(bGrey ? m_crGreyGdiPen : m_crGdiPen), 0);
    m_gdiBrush = QBrush(FromColorRef(bGrey ? m_crGreyGdiBrush : m_crGdiBrush));
    m_brush = QBrush(FromArgb(bGrey ? m_dwGreyFill : m_dwFill));
}
