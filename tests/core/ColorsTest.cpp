/*
 * Checks the conversion between RGB and HLS, where hue, lightness and saturation run from 0 to
 * 240. Fixed pairs pin down each direction, then a grid of colours goes there and back to bound
 * the rounding error.
 */
#include "core/Colors.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

struct Hls
{
    int h, l, s;
};

Hls ToHls(COLORREF c)
{
    uint16_t h = 0, l = 0, s = 0;
    RgbToHls(c, h, l, s);
    return {h, l, s};
}

}  // namespace

TEST(ColorsTest, KnownValues)
{
    // Lightness 120 of 240 is 127.5 on the RGB scale and is cut to 127.
    EXPECT_EQ(HlsToRgb(160, 120, 0), RGB(127, 127, 127));
    EXPECT_EQ(HlsToRgb(0, 120, 240), RGB(255, 0, 0));
    EXPECT_EQ(HlsToRgb(80, 120, 240), RGB(0, 255, 0));
    EXPECT_EQ(HlsToRgb(160, 120, 240), RGB(0, 0, 255));
    EXPECT_EQ(HlsToRgb(0, 240, 0), RGB(255, 255, 255));
    EXPECT_EQ(HlsToRgb(0, 0, 240), RGB(0, 0, 0));
    EXPECT_EQ(HlsToRgb(40, 180, 240), RGB(255, 255, 128));  // light yellow: lightness above 120

    // Greys have no hue of their own and get 160. Grey 128 gives lightness 120, which turns back
    // into 127, so the directions are not exact inverses.
    struct
    {
        COLORREF rgb;
        Hls hls;
    } cases[] = {
        {RGB(255, 0, 0), {0, 120, 240}},
        {RGB(0, 255, 0), {80, 120, 240}},
        {RGB(0, 0, 255), {160, 120, 240}},
        {RGB(128, 128, 128), {160, 120, 0}},
        {RGB(0, 0, 0), {160, 0, 0}},
        {RGB(255, 255, 255), {160, 240, 0}},
        {RGB(255, 255, 128), {40, 180, 240}},
        {RGB(0, 128, 128), {120, 60, 240}},
    };
    for (const auto& c : cases)
    {
        Hls got = ToHls(c.rgb);
        EXPECT_EQ(got.h, c.hls.h) << std::hex << c.rgb;
        EXPECT_EQ(got.l, c.hls.l) << std::hex << c.rgb;
        EXPECT_EQ(got.s, c.hls.s) << std::hex << c.rgb;
    }
}

TEST(ColorsTest, RedWithMoreBlueThanGreenStaysRed)
{
    Hls hls = ToHls(RGB(255, 0, 10));
    // Blue leads green by 10 of 255, which puts the hue about 1.6 below zero; it wraps round 240
    // to 238.
    EXPECT_EQ(hls.h, 238);
    EXPECT_EQ(hls.l, 120);
    EXPECT_EQ(hls.s, 240);
    COLORREF back = HlsToRgb(uint16_t(hls.h), uint16_t(hls.l), uint16_t(hls.s));
    EXPECT_EQ(GetRValue(back), 255);
    EXPECT_EQ(GetGValue(back), 0);
    // One hue step moves a channel by about 6.4 here, so blue cannot come back exactly.
    EXPECT_LE(std::abs(GetBValue(back) - 10), 3);
}

TEST(ColorsTest, RoundTripsStayClose)
{
    // The 0..240 scale is coarser than 0..255, so a round trip may move a channel a little.
    int worst = 0;
    // The unequal steps mix the channels; red and green reach both 0 and 255, blue ends at 247.
    for (int r = 0; r < 256; r += 15)
        for (int g = 0; g < 256; g += 17)
            for (int b = 0; b < 256; b += 13)
            {
                Hls hls = ToHls(RGB(r, g, b));
                ASSERT_LE(hls.h, 240);
                ASSERT_LE(hls.l, 240);
                ASSERT_LE(hls.s, 240);
                COLORREF back = HlsToRgb(uint16_t(hls.h), uint16_t(hls.l), uint16_t(hls.s));
                worst = std::max({worst, std::abs(GetRValue(back) - r), std::abs(GetGValue(back) - g),
                                  std::abs(GetBValue(back) - b)});
            }
    EXPECT_LE(worst, 4);
    // And from the HLS side: hue survives for saturated mid colours.
    for (int h = 0; h < 240; h += 10)
    {
        // At lightness 120 and full saturation the channels span the full range, which leaves the
        // hue its finest resolution.
        Hls hls = ToHls(HlsToRgb(uint16_t(h), 120, 240));
        EXPECT_LE(std::abs(hls.h - h), 1) << h;
        EXPECT_EQ(hls.s, 240) << h;
    }
}
