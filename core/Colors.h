#pragma once
// RGB colours and the hue-lightness-saturation scale of the Windows colour dialog
// (hue, lightness and saturation 0..240, RGB channels 0..255). The charts derive their series
// colours and lighter pens from it.

#include <cstdint>

// Red in the low byte, then green, then blue.
using COLORREF = uint32_t;

constexpr COLORREF RGB(int r, int g, int b)
{
    return COLORREF(uint8_t(r)) | (COLORREF(uint8_t(g)) << 8) | (COLORREF(uint8_t(b)) << 16);
}
constexpr int GetRValue(COLORREF c) { return int(c & 0xFF); }
constexpr int GetGValue(COLORREF c) { return int((c >> 8) & 0xFF); }
constexpr int GetBValue(COLORREF c) { return int((c >> 16) & 0xFF); }

// A saturation of 0 gives a grey and ignores the hue.
COLORREF HlsToRgb(uint16_t hue, uint16_t lightness, uint16_t saturation);
// A grey gets saturation 0 and hue 160 (no hue).
void RgbToHls(COLORREF color, uint16_t& hue, uint16_t& lightness, uint16_t& saturation);
