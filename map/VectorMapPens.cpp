// The map model's special pens and its two colour schemes.

#include "VectorMap.h"

#include <cmath>

namespace {

// The lowest byte is red and the third is blue, the reverse of the 0xAARRGGBB numbers given to
// PlusPen: 0xEBF6F2 here is red F2, green F6, blue EB, the same colour as 0xFFF2F6EB there.
QColor FromColorRef(uint32_t cr, int alpha = 255)
{
    return QColor(int(cr & 0xFF), int((cr >> 8) & 0xFF), int((cr >> 16) & 0xFF), alpha);
}

// The top byte of argb is the alpha. Qt counts dash lengths in pen widths, so {4, 1, 1, 1} on a
// pen 800 wide is a dash of 3200 units, a gap of 800, a dash of 800 and a gap of 800.
std::unique_ptr<QPen> PlusPen(uint32_t argb, qreal width, std::initializer_list<qreal> dashes = {})
{
    auto pen = std::make_unique<QPen>(QColor::fromRgba(argb));
    pen->setWidthF(width);
    pen->setCapStyle(Qt::FlatCap);
    // Setting a pattern turns the pen into a custom dashed one, so an empty list leaves it solid.
    if (dashes.size())
        pen->setDashPattern(QList<qreal>(dashes));
    return pen;
}

// A solid GDI pen: width in map units (0: one pixel), round caps and joins as GDI draws them.
std::unique_ptr<QPen> GdiPen(uint32_t cr, int width)
{
    auto pen = std::make_unique<QPen>(FromColorRef(cr));
    pen->setWidth(width);
    pen->setCapStyle(Qt::RoundCap);
    pen->setJoinStyle(Qt::RoundJoin);
    return pen;
}

// A geometric dashed white pen with flat ends; the dash lengths are map units.
std::unique_ptr<QPen> GeometricPen(int width, qreal dash, qreal gap)
{
    auto pen = std::make_unique<QPen>(QColor(255, 255, 255));
    pen->setWidth(width);
    pen->setCapStyle(Qt::FlatCap);
    pen->setJoinStyle(Qt::RoundJoin);
    // Divided by the width because Qt takes dashes in pen widths: width 400 with dash and gap 1000
    // gives 2.5 and 2.5. The width must not be zero.
    pen->setDashPattern({dash / width, gap / width});
    return pen;
}

}  // namespace

// The slot numbers are shared with GetPenColor, GetPenAlpha and GetPenWidth, which repeat the same
// ranges by hand: a slot moved here must be moved there too. Slots 5 and 6 have a pen in both
// arrays.
void CVectorMap::CreatePens()
{
    for (auto& p : m_pens)
        p.reset();
    for (auto& p : m_gdiPens)
        p.reset();
    m_pens[0] = PlusPen(0xC8C80000u, 800, {4, 1, 1, 1});
    m_pens[1] = PlusPen(0x64C80000u, 800);
    m_pens[2] = PlusPen(0x64C80000u, 0.8, {4, 1, 1, 1, 1, 1});
    m_pens[3] = PlusPen(0x64C80000u, 0.4, {4, 1, 1, 1, 1, 1, 1, 1});
    m_pens[4] = PlusPen(0xC8000000u, 40, {4, 2});
    m_pens[5] = PlusPen(0xFFF2F6EBu, 200);
    m_gdiPens[5] = GdiPen(0xEBF6F2, 1000);
    m_pens[6] = PlusPen(0xFFFFFFFFu, 200);
    m_gdiPens[6] = GdiPen(0xFFFFFF, 1000);
    m_pens[7] = PlusPen(0xFFF7DA5Bu, 400);
    m_pens[8] = PlusPen(0xFFFF0000u, 3);
    m_pens[9] = PlusPen(0x64C80000u, 10);
    m_pens[10] = PlusPen(0xFFC80000u, 4, {20, 3, 3, 3});
    m_pens[11] = PlusPen(0x64C80000u, 16);
    m_pens[12] = PlusPen(0xFF000000u, 3);
    m_pens[13] = PlusPen(0xFFFFFFFFu, 2.5);
    static const int c_blue[6] = {300, 600, 800, 2000, 4000, 8000};
    for (int i = 0; i < 6; ++i)
        m_gdiPens[size_t(14 + i)] = GdiPen(0x66CCFF, c_blue[i]);
    static const int c_black[6] = {700, 500, 300, 150, 1200, 4400};
    static const int c_dashed[6][3] = {{400, 1000, 1000}, {250, 600, 500}, {180, 500, 250},
                                       {80, 250, 125}, {1000, 2000, 2000}, {3000, 10000, 10000}};
    for (int i = 0; i < 6; ++i)
    {
        // Even slots 20 to 30 take the solid black pens and the odd slot after each its dashed
        // white partner, always the narrower of the two: i = 4 fills slot 28 with 1200 black and
        // slot 29 with 1000 white.
        m_gdiPens[size_t(20 + 2 * i)] = GdiPen(0x000000, c_black[i]);
        m_gdiPens[size_t(21 + 2 * i)] = GeometricPen(c_dashed[i][0], c_dashed[i][1], c_dashed[i][2]);
    }
    // GetPenColor holds this table a second time, and the grey scheme is worked out from that one,
    // so both must change together.
    static const uint32_t c_colours[12] = {0x0000FF, 0x009900, 0xFF0000, 0xCCCC00, 0x000099, 0x0099FF,
                                           0xFF00FF, 0x00FFFF, 0x999999, 0x00FF00, 0x009999, 0xFFFF00};
    for (int i = 0; i < 12; ++i)
        m_gdiPens[size_t(32 + i)] = GdiPen(c_colours[i], 500);
    static const int c_red[4] = {6000, 3000, 1600, 800};
    for (int i = 0; i < 4; ++i)
        m_gdiPens[size_t(44 + i)] = GdiPen(0x6666FF, c_red[i]);
    static const int c_edges[3] = {500, 250, 150};
    for (int i = 0; i < 3; ++i)
    {
        // Pairs again: i = 1 fills slots 50 and 51, both 250 wide.
        m_gdiPens[size_t(48 + 2 * i)] = GdiPen(0xEBF6F2, c_edges[i]);
        m_gdiPens[size_t(49 + 2 * i)] = GdiPen(0xFFFFFF, c_edges[i]);
    }
    m_gdiPens[54] = GdiPen(0x66CCFF, 16000);
    m_gdiPens[55] = GdiPen(0x66CCFF, 1);
}

// The answer is in the byte order of FromColorRef, red lowest, and follows the current scheme. A
// number outside the known slots gives 0, which is black.
uint32_t CVectorMap::GetPenColor(int i) const
{
    const bool grey = m_nColorScheme != 0;
    if (i >= 0 && i <= 4)
        return grey ? 0xC8C8C8 : 0x0000C8;
    switch (i)
    {
    case 5: return grey ? 0xF2F2F2 : 0xEBF6F2;
    case 6: return 0xFFFFFF;
    case 7: return grey ? 0xFFFFFF : 0x5BDAF7;
    case 8: return grey ? 0x646464 : 0x0000FF;
    case 9: case 10: case 11: return grey ? 0x646464 : 0x0000C8;
    case 12: case 13: return 0xFFFFFF;
    default: break;
    }
    if (i >= 14 && i <= 19)
        return grey ? 0xFFFFFF : 0x66CCFF;
    if (i >= 20 && i <= 31)
        return i % 2 == 0 ? (grey ? 0x0A0A0A : 0x000000) : (grey ? 0xC8C8C8 : 0xFFFFFF);
    if (i >= 32 && i <= 43)
    {
        static const uint32_t c_colours[12] = {0x0000FF, 0x009900, 0xFF0000, 0xCCCC00, 0x000099, 0x0099FF,
                                               0xFF00FF, 0x00FFFF, 0x999999, 0x00FF00, 0x009999, 0xFFFF00};
        // The same in both schemes; SetColorScheme makes it grey through GreyOf.
        return c_colours[i - 32];
    }
    if (i >= 44 && i <= 47)
        return grey ? 0xFFFFFF : 0x6666FF;
    if (i >= 48 && i <= 53)
        return i % 2 == 0 ? (grey ? 0xF2F2F2 : 0xEBF6F2) : 0xFFFFFF;
    if (i == 54 || i == 55)
        return grey ? 0xFFFFFF : 0x66CCFF;
    return 0;
}

uint8_t CVectorMap::GetPenAlpha(int i) const
{
    if (i >= 0 && i <= 4)
        return 200;
    if (i == 9 || i == 11)
        return 100;
    return 255;
}

float CVectorMap::GetPenWidth(int i) const
{
    static const float c_plus[14] = {800, 800, 0.8f, 0.4f, 40, 1.3f, 200, 400, 3, 10, 4, 16, 3, 2.5f};
    if (i >= 0 && i <= 13)
        return c_plus[i];
    static const float c_blue[6] = {300, 600, 800, 2000, 4000, 8000};
    if (i >= 14 && i <= 19)
        return c_blue[i - 14];
    static const float c_black[6] = {700, 500, 300, 150, 1200, 4400};
    static const float c_white[6] = {400, 250, 180, 80, 1000, 3000};
    // Both divisions land on the same pair index: slot 22 gives c_black[1] = 500 and slot 23 gives
    // c_white[1] = 250.
    if (i >= 20 && i <= 31)
        return i % 2 == 0 ? c_black[(i - 20) / 2] : c_white[(i - 21) / 2];
    if (i >= 32 && i <= 43)
        return 500;
    static const float c_red[4] = {6000, 3000, 1600, 800};
    if (i >= 44 && i <= 47)
        return c_red[i - 44];
    static const float c_edge[3] = {0.75f, 0.4f, 0.2f};
    static const float c_edgeWhite[3] = {100, 50, 25};
    if (i >= 48 && i <= 53)
        return i % 2 == 0 ? c_edge[(i - 48) / 2] : c_edgeWhite[(i - 49) / 2];
    if (i == 54)
        return 16000;
    if (i == 55)
        return 1;
    return 0;
}

void CVectorMap::SetColorScheme(int nScheme)
{
    if (nScheme == m_nColorScheme)
        return;
    // Must be set before the pens are recoloured, since GetPenColor reads it to choose between its
    // two colours.
    m_nColorScheme = nScheme;
    for (auto& l : m_layers)
        if (l)
            l->ApplyColorScheme(nScheme != 0);
    if (nScheme == 0)
    {
        // The normal scheme is the pens as they were made, dashes and all.
        CreatePens();
    }
    else
    {
        for (int i = 0; i < c_nSpecialPens; ++i)
        {
            // The mask drops the top byte; the alpha comes separately from GetPenAlpha.
            const uint32_t cr = CMapLayer::GreyOf(GetPenColor(i)) & 0xFFFFFF;
            // Changing the colour alone keeps the pen's width and dashes, whereas a pen in
            // m_gdiPens is made anew and comes out solid. That is why going back to scheme 0 needs
            // CreatePens and not another recolouring.
            if (m_pens[size_t(i)])
                m_pens[size_t(i)]->setColor(FromColorRef(cr, GetPenAlpha(i)));
            if (m_gdiPens[size_t(i)])
                m_gdiPens[size_t(i)] = GdiPen(cr, int(GetPenWidth(i)));
        }
    }
    Invalidate();
}
