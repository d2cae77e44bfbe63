// The start-up probe: drawn both ways it stays within the bound on this Qt and holds every kind
// of drawing the canvas chooses for; a probe that differs past the bound switches the direct path
// off, with a log line, and one within it leaves it on.

#include "canvas/CanvasProbe.h"
#include "canvas/PixelDifference.h"
#include "canvas/MapCanvas.h"
#include "support/TestApp.h"
#include "support/TestSupport.h"

#include <QGuiApplication>
#include <QImage>

#include <gtest/gtest.h>

#include <set>

namespace {

class CanvasProbeTest : public TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        EnsureTestApp<QGuiApplication>("test_canvas");
        CMapCanvas::SetDirectEnabled(true);
    }
    void TearDown() override
    {
        CMapCanvas::SetDirectEnabled(true);
        TempDirTest::TearDown();
    }
    QString Log() const { return QString::fromUtf8(ReadFileBytes(Path(QStringLiteral("Orvo.log")))); }
};

TEST_F(CanvasProbeTest, BothWaysWithinTheBoundAndFullOfInk)
{
    const QImage direct = DrawCanvasProbe(true);
    const QImage painter = DrawCanvasProbe(false);
    EXPECT_TRUE(CMapCanvas::IsDirectEnabled()) << "the switch is left as it was";
    const CPixelDifference d = DifferingPixels(direct, painter);
    EXPECT_LE(d.Share(), c_dMaxDirectPixelShare) << d.nDiffering << " of " << d.nPixels;
    RecordProperty("differing", int(d.nDiffering));
    // Fills, lines, markers and text in their colours.
    std::set<QRgb> colours;
    int64_t nBackground = 0;
    for (int y = 0; y < direct.height(); ++y)
        for (int x = 0; x < direct.width(); ++x)
        {
            const QRgb c = direct.pixel(x, y) & 0xFFFFFF;
            colours.insert(c);
            nBackground += c == (qRgb(220, 230, 240) & 0xFFFFFF);
        }
    for (const QRgb c : {qRgb(230, 200, 160), qRgb(180, 210, 170), qRgb(200, 180, 180), qRgb(60, 60, 60),
                         qRgb(250, 240, 150), qRgb(255, 255, 255), qRgb(150, 220, 150), qRgb(250, 60, 60)})
        EXPECT_TRUE(colours.count(c & 0xFFFFFF)) << std::hex << c;
    EXPECT_GT(colours.size(), 40u) << "antialiased text blends many shades";
    EXPECT_LT(nBackground, direct.width() * direct.height() * 9 / 10);
}

TEST_F(CanvasProbeTest, SwitchesTheDirectPathOffWhenTheProbeDiffersPastTheBound)
{
    QImage base(200, 100, QImage::Format_RGB32);
    base.fill(Qt::white);
    const int64_t nPixels = int64_t(base.width()) * base.height();
    // Within the bound, then just past it.
    for (const int64_t nDiffering : {int64_t(c_dMaxDirectPixelShare * double(nPixels)),
                                     int64_t(c_dMaxDirectPixelShare * double(nPixels)) + 1})
    {
        CMapCanvas::SetDirectEnabled(true);
        QImage other = base.copy();
        for (int64_t i = 0; i < nDiffering; ++i)
            other.setPixel(int(i % base.width()), int(i / base.width()), qRgb(254, 255, 255));
        const bool bPast = double(nDiffering) / double(nPixels) > c_dMaxDirectPixelShare;
        EXPECT_EQ(CheckDirectPixels([&](bool bDirect) { return bDirect ? other : base; }), !bPast) << nDiffering;
        EXPECT_EQ(CMapCanvas::IsDirectEnabled(), !bPast);
        EXPECT_EQ(Log().contains(QStringLiteral("Direct map drawing is off: the probe frame differs from the painter's in %1 of %2 pixels")
                                     .arg(nDiffering)
                                     .arg(nPixels)),
                  bPast);
    }
    // Switched off already: no probe is drawn.
    bool bDrawn = false;
    EXPECT_FALSE(CheckDirectPixels([&](bool) {
        bDrawn = true;
        return base;
    }));
    EXPECT_FALSE(bDrawn);
}

}  // namespace
