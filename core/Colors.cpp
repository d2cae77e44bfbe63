/*
 * Converts between RGB and hue, lightness, saturation in integer arithmetic. Both directions add
 * half the divisor before most divisions to round to nearest, so a round trip may shift a channel
 * slightly. HlsToRgb reads the three channels off one curve, HueToRgb, at hues a third of the
 * circle apart.
 */
#include "Colors.h"

#include <algorithm>

namespace {

constexpr int kHlsMax = 240;
constexpr int kRgbMax = 255;
constexpr int kUndefinedHue = kHlsMax * 2 / 3;

// The curve climbs from m1 to m2 over hues 0 to 40, stays at m2 up to 120, falls back by 160 and
// rests at m1. Callers shift a hue by at most 80, so for hues 0 to 240 one wrap is enough.
int HueToRgb(int m1, int m2, int h)
{
    if (h < 0)
        h += kHlsMax;
    if (h > kHlsMax)
        h -= kHlsMax;
    if (h < kHlsMax / 6)
        return m1 + ((m2 - m1) * h + kHlsMax / 12) / (kHlsMax / 6);
    if (h < kHlsMax / 2)
        return m2;
    if (h < kHlsMax * 2 / 3)
        return m1 + ((m2 - m1) * (kHlsMax * 2 / 3 - h) + kHlsMax / 12) / (kHlsMax / 6);
    return m1;
}

int ToChannel(int v)
{
    return (v * kRgbMax + kHlsMax / 2) / kHlsMax;
}

}  // namespace

COLORREF HlsToRgb(uint16_t hue, uint16_t lightness, uint16_t saturation)
{
    const int h = hue, l = lightness, s = saturation;
    if (s == 0)
    {
        // Truncates where ToChannel rounds: lightness 120 gives 127, not 128.
        const int grey = l * kRgbMax / kHlsMax;
        return RGB(grey, grey, grey);
    }
    // m1 and m2 lie evenly around the lightness. Pure red (0, 120, 240) gives m2 = 240 and m1 = 0,
    // hence channels 255, 0, 0.
    const int m2 = l <= kHlsMax / 2 ? (l * (kHlsMax + s) + kHlsMax / 2) / kHlsMax
                                    : l + s - (l * s + kHlsMax / 2) / kHlsMax;
    const int m1 = 2 * l - m2;
    const int r = ToChannel(HueToRgb(m1, m2, h + kHlsMax / 3));
    const int g = ToChannel(HueToRgb(m1, m2, h));
    const int b = ToChannel(HueToRgb(m1, m2, h - kHlsMax / 3));
    return RGB(r, g, b);
}

void RgbToHls(COLORREF color, uint16_t& hue, uint16_t& lightness, uint16_t& saturation)
{
    const int r = GetRValue(color), g = GetGValue(color), b = GetBValue(color);
    const int mx = std::max({r, g, b});
    const int mn = std::min({r, g, b});
    const int l = ((mx + mn) * kHlsMax + kRgbMax) / (2 * kRgbMax);
    lightness = uint16_t(l);
    // Must come before the divisions below: diff is 0 for a grey, and sum is 0 for black.
    if (mx == mn)
    {
        saturation = 0;
        hue = kUndefinedHue;
        return;
    }
    const int sum = mx + mn, diff = mx - mn;
    const int s = l <= kHlsMax / 2 ? (diff * kHlsMax + sum / 2) / sum
                                   : (diff * kHlsMax + (2 * kRgbMax - sum) / 2) / (2 * kRgbMax - sum);
    const int rd = ((mx - r) * (kHlsMax / 6) + diff / 2) / diff;
    const int gd = ((mx - g) * (kHlsMax / 6) + diff / 2) / diff;
    const int bd = ((mx - b) * (kHlsMax / 6) + diff / 2) / diff;
    int h;
    if (r == mx)
        h = bd - gd;
    else if (g == mx)
        h = kHlsMax / 3 + rd - bd;
    else
        h = kHlsMax * 2 / 3 + gd - rd;
    // Reds leaning to blue come out negative: (255, 0, 64) gives 30 - 40 = -10, stored as 230.
    if (h < 0)
        h += kHlsMax;
    if (h > kHlsMax)
        h -= kHlsMax;
    hue = uint16_t(h);
    saturation = uint16_t(s);
}
