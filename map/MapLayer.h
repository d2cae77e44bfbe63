#pragma once
// One of the 37 layers of the map: its colours (normal and grey scheme), the pen and brush
// its objects draw with, its pen width, passes and drawing API. The "MapLayer" record of the
// resource section is 22 bytes: u8 version 2, u8 id, u32 fill ARGB, u32 pen ARGB, f32 pen
// width, u32 GDI pen COLORREF, u32 GDI brush COLORREF.

#include <QBrush>
#include <QPen>

#include <cstdint>
#include <vector>

class CMapDb;

class CMapLayer
{
public:
    CMapLayer(uint8_t nId, uint32_t dwFill, float fPenWidth, bool bGdiPlus);
    virtual ~CMapLayer() = default;

    virtual void Serialize(CMapDb& db, bool bReading);
    virtual int GetRecordSize() const { return 22; }
    bool UsesGdiPlus() const { return m_bGdiPlus != 0; }

    void SetDefaultColors();
    // The layer's GDI pen and brush and its fill brush for the grey (true) or normal scheme;
    // the pen it draws with otherwise keeps its colour.
    void ApplyColorScheme(bool bGrey);
    void ComputeGreyColors();
    // v = (int)sqrt((r*r + g*g + b*b) / 3) in all three components; the alpha byte is kept.
    static uint32_t GreyOf(uint32_t dwColor);
    static QColor FromArgb(uint32_t argb) { return QColor::fromRgba(argb); }
    static QColor FromColorRef(uint32_t cr) { return QColor(int(cr & 0xFF), int((cr >> 8) & 0xFF), int((cr >> 16) & 0xFF)); }

    uint8_t m_nId;
    uint32_t m_dwFill;
    uint32_t m_dwGreyFill = 0xFF000000u;
    uint32_t m_dwPenColor;   // the pen's colour as read (ARGB)
    QPen m_pen;
    QBrush m_brush;
    float m_fPenWidth;
    int16_t m_nPasses = 1;
    std::vector<int> m_smoothing;  // per pass; 1 = high speed
    int32_t m_bGdiPlus;
    uint32_t m_crGdiBrush = 0, m_crGdiPen = 0, m_crGreyGdiBrush = 0, m_crGreyGdiPen = 0;
    QPen m_gdiPen;
    QBrush m_gdiBrush;
};
