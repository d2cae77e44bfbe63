// Texts and letters drawn from kept sprites look as the painter draws them itself (the same ink
// in the same place, at any fraction of a pixel and turn); the kept sprites stay within their
// bounds, and start over for another resolution; painter states a sprite cannot stand for are
// left to the caller.


#include "canvas/RasterTarget.h"
#include "canvas/TextCache.h"
#include "canvas/TextSprites.h"
#include "support/ImageDiff.h"
#include "support/TestApp.h"

#include <QFont>
#include <QGuiApplication>
#include <QGlyphRun>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace {

const QColor c_background(230, 225, 200);

QImage Canvas(int nDpmX = 3780)
{
    QImage img(260, 120, QImage::Format_ARGB32_Premultiplied);
    img.setDotsPerMeterX(nDpmX);
    img.setDotsPerMeterY(nDpmX);
    img.fill(c_background);
    return img;
}

struct CInk
{
    double dSum = 0, dX = 0, dY = 0;
    int nPixels = 0;
};

CInk InkOf(const QImage& img)
{
    CInk ink;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
        {
            const QRgb p = img.pixel(x, y);
            const double d = std::abs(qRed(p) - c_background.red()) + std::abs(qGreen(p) - c_background.green()) +
                             std::abs(qBlue(p) - c_background.blue());
            ink.dSum += d;
            ink.dX += d * x;
            ink.dY += d * y;
            ink.nPixels += d > 0;
        }
    if (ink.dSum > 0)
    {
        ink.dX /= ink.dSum;
        ink.dY /= ink.dSum;
    }
    return ink;
}

// Expects the same ink in the same place, give or take a few edge pixels.
void ExpectLookAlike(const QImage& direct, const QImage& sprite)
{
    const CInk a = InkOf(direct), b = InkOf(sprite);
    ASSERT_GT(a.nPixels, 10);
    EXPECT_NEAR(b.dSum / a.dSum, 1.0, 0.02);
    EXPECT_NEAR(b.dX, a.dX, 0.1);
    EXPECT_NEAR(b.dY, a.dY, 0.1);
    EXPECT_LE(DiffImages(direct, sprite, 16, false).nDiffering, 2 + a.nPixels / 100);
}

QGlyphRun OneGlyph(const QFont& font, QChar ch)
{
    QTextLayout layout(QString(ch), font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QGlyphRun run = layout.glyphRuns().value(0);
    run.setPositions({QPointF(0, 0)});
    return run;
}

QFont Font(const char* family, int nPixels, bool bBold = false, bool bItalic = false, bool bPoints = false)
{
    QFont font(QString::fromLatin1(family));
    if (bPoints)
        font.setPointSize(nPixels);
    else
        font.setPixelSize(nPixels);
    font.setBold(bBold);
    font.setItalic(bItalic);
    return font;
}

const QRectF c_rcText(-40, -60, 300, 100);

class TextSpritesTest : public ::testing::Test
{
protected:
    TextSpritesTest() { EnsureTestApp<QGuiApplication>("test_canvas"); CTextSprites::Local().Clear(); }
    ~TextSpritesTest() override { CTextSprites::Local().Clear(); }
};

TEST_F(TextSpritesTest, TextsLookAsThePainterDrawsThem)
{
    const QString text = QStringLiteral("Тверская 1600063 Wg");
    const QFont fonts[] = {Font("Liberation Sans", 13), Font("DejaVu Sans", 10, true, false, true),
                           Font("Liberation Sans", 21, false, true)};
    const QTransform linears[] = {QTransform(), QTransform().rotate(30), QTransform().scale(0.6, 0.6).rotate(-12),
                                  QTransform().rotate(90)};
    const QPointF places[] = {{20.3, 60.71}, {21.99, 60.05}, {20.5, 60.5}, {-2.126, 59.874}};
    const QColor colours[] = {QColor(60, 40, 30), QColor(0, 0, 200, 120)};
    int nCase = 0;
    for (const QFont& font : fonts)
        for (const QTransform& linear : linears)
            for (const QPointF& at : places)
                for (const QColor& colour : colours)
                    for (bool bAntialiased : {true, false})
                    {
                        SCOPED_TRACE(std::to_string(nCase++));
                        QImage direct = Canvas(), sprite = Canvas();
                        for (QImage* p : {&direct, &sprite})
                        {
                            QPainter g(p);
                            g.setRenderHint(QPainter::TextAntialiasing, bAntialiased);
                            g.setFont(font);
                            g.setPen(colour);
                            g.setTransform(linear * QTransform::fromTranslate(at.x(), at.y()));
                            auto paint = [&](QPainter& q) { q.drawText(QPointF(0, 0), text); };
                            if (p == &direct)
                                paint(g);
                            else
                                EXPECT_TRUE(CTextSprites::Local().Draw(g, at, linear, 0, false, text, c_rcText, paint));
                            // The painter's transform is as it was.
                            EXPECT_EQ(g.transform(), linear * QTransform::fromTranslate(at.x(), at.y()));
                        }
                        ExpectLookAlike(direct, sprite);
                    }
}

TEST_F(TextSpritesTest, OneGlyphLooksAsThePainterDrawsItAtAnyTurnAndPhase)
{
    const QFont font = Font("DejaVu Sans", 10, true, false, true);
    for (QChar ch : QStringLiteral("WgЖ1"))
        for (double angle : {0.0, 17.0, -90.0, 133.0, 181.0})
            for (int i = 0; i < 8; ++i)
            {
                SCOPED_TRACE(QString(ch).toStdString() + ' ' + std::to_string(angle) + ' ' + std::to_string(i));
                const QGlyphRun run = OneGlyph(font, ch);
                const QPointF at(40 + i / 8.0 + 0.01, 50 + i * 0.13);
                const QTransform linear = QTransform().rotate(angle);
                QImage direct = Canvas(), sprite = Canvas();
                {
                    QPainter g(&direct);
                    g.setPen(QColor(20, 20, 20));
                    g.setTransform(linear * QTransform::fromTranslate(at.x(), at.y()));
                    g.drawGlyphRun(QPointF(0, 0), run);
                }
                {
                    QPainter g(&sprite);
                    g.setFont(font);
                    g.setPen(QColor(20, 20, 20));
                    EXPECT_TRUE(CTextSprites::Local().Draw(g, at, linear, 1, true, QString(ch), QRectF(-5, -20, 30, 30),
                                                           [&](QPainter& q) { q.drawGlyphRun(QPointF(0, 0), run); }));
                }
                // One glyph takes the raster engine's own phase: the same pixels, but for rounding.
                EXPECT_EQ(DiffImages(direct, sprite, 16, false).nDiffering, 0);
                ExpectLookAlike(direct, sprite);
            }
}

// Pixels that differ at all, and the largest difference in a channel.
std::pair<int, int> Difference(const QImage& a, const QImage& b)
{
    int n = 0, nMax = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
        {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            const int d = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                    std::abs(qBlue(p) - qBlue(q))});
            n += d > 0;
            nMax = std::max(nMax, d);
        }
    return {n, nMax};
}

// Upright names are put together from kept glyphs: at every fraction of a pixel (as a pan
// leaves them) they look as the painter draws the whole text, into an RGB32 frame or an ARGB
// image, under a transform that moves; so do names partly right to left (drawn whole). A glyph
// is drawn once per phase, whatever name it belongs to.
TEST_F(TextSpritesTest, UprightNamesArePutTogetherFromKeptGlyphs)
{
    const QString names[] = {QStringLiteral("Тверская 1600063 Wg"), QStringLiteral("AVAWAY ff fi ЖЖ"),
                             QStringLiteral("Станция Ясенево"), QStringLiteral("Ein Gedi עין גדי")};
    const QFont fonts[] = {Font("Liberation Sans", 13), Font("DejaVu Sans", 10, true, false, true),
                           Font("Liberation Sans", 21, false, true)};
    const QColor colours[] = {QColor(60, 40, 30), QColor(0, 0, 200, 120)};
    int nCase = 0;
    for (const QFont& font : fonts)
        for (const QString& name : names)
            for (int i = 0; i < 12; ++i)
                for (const QColor& colour : colours)
                    for (QImage::Format format : {QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied})
                    {
                        SCOPED_TRACE(std::to_string(nCase++));
                        // Phases all over the pixel, left of and above the frame too.
                        const QPointF at(i == 11 ? -3.37 : 20 + i * 0.173 + i / 64.0, i == 10 ? 4.2 : 60 + i * 0.29);
                        QImage direct = Canvas().convertToFormat(format), composed = direct;
                        for (QImage* p : {&direct, &composed})
                        {
                            QPainter g(p);
                            g.setFont(font);
                            g.setPen(colour);
                            if (p == &direct)
                                g.drawText(at, name);
                            else
                            {
                                // Under a transform that moves: the name's place is given in the device.
                                g.translate(7, -3);
                                DrawUprightCachedText(g, at, name, CachedText(g, name));
                                EXPECT_EQ(g.transform(), QTransform::fromTranslate(7, -3));
                            }
                        }
                        if (i != 10)
                            ExpectLookAlike(direct, composed);
                        // Glyphs are blended one by one as the painter blends them: the same
                        // pixels but for rounding.
                        EXPECT_LE(Difference(direct, composed).second, 1);
                    }

    // Every name at every phase: no more than a sprite per glyph and quarter-pixel phase.
    CTextSprites::Local().Clear();
    QImage img = Canvas();
    QPainter g(&img);
    g.setFont(fonts[0]);
    g.setPen(QColor(60, 40, 30));
    QString glyphs;
    for (const QString& name : {names[0], names[1], names[2]})
    {
        glyphs += name;
        for (int i = 0; i < 64; ++i)
            DrawUprightCachedText(g, QPointF(10 + i / 64.0, 50 + i * 0.11), name, CachedText(g, name));
    }
    std::sort(glyphs.begin(), glyphs.end());
    const auto nDistinct = size_t(std::unique(glyphs.begin(), glyphs.end()) - glyphs.begin());
    EXPECT_GT(CTextSprites::Local().Count(), nDistinct);
    EXPECT_LE(CTextSprites::Local().Count(), 4 * nDistinct);
}

// Written straight into the image's pixels: as the painter blends them, only within its clip, on
// images with and without alpha.
TEST_F(TextSpritesTest, WrittenIntoThePixelsAsThePainterBlendsThem)
{
    const QString text = QStringLiteral("Town 1600063");
    const QFont font = Font("Liberation Sans", 17, true);
    for (QImage::Format format : {QImage::Format_ARGB32_Premultiplied, QImage::Format_RGB32})
        for (const QColor& colour : {QColor(60, 40, 30), QColor(0, 0, 200, 120)})
            for (bool bClip : {false, true})
            {
                SCOPED_TRACE(std::to_string(int(format)) + ' ' + std::to_string(colour.alpha()) + ' ' +
                             std::to_string(bClip));
                const QRect rcClip(40, 40, 60, 30);
                QImage direct = Canvas().convertToFormat(format), sprite = direct;
                for (QImage* p : {&direct, &sprite})
                {
                    QPainter g(p);
                    if (bClip)
                        g.setClipRect(rcClip);
                    g.setFont(font);
                    g.setPen(colour);
                    // Taken before the painter moves by a fraction of a pixel.
                    const CRasterTarget target(g);
                    g.translate(30.3, 60.6);
                    if (p == &direct)
                        g.drawText(QPointF(0, 0), text);
                    else
                    {
                        ASSERT_TRUE(target.IsValid());
                        EXPECT_TRUE(CTextSprites::Local().Draw(
                            g, QPointF(30.3, 60.6), QTransform(), 0, false, text, c_rcText,
                            [&](QPainter& q) { q.drawText(QPointF(0, 0), text); }, &target));
                    }
                }
                EXPECT_EQ(DiffImages(direct, sprite, 16, false).nDiffering, 0);
                ExpectLookAlike(direct, sprite);
                if (bClip)
                {
                    const QImage blank = Canvas().convertToFormat(format);
                    for (int y = 0; y < sprite.height(); ++y)
                            for (int x = 0; x < sprite.width(); ++x)
                        {
                            if (!rcClip.contains(x, y))
                            {
                                ASSERT_EQ(sprite.pixel(x, y), blank.pixel(x, y)) << x << ' ' << y;
                            }
                        }
                }
            }
}

// A font and colour given apart from the painter's draw as the painter would with them, and
// leave its own as they were.
TEST_F(TextSpritesTest, AFontAndColourGivenApartFromThePainters)
{
    const QString text = QStringLiteral("Лесная 4");
    const QFont font = Font("DejaVu Sans", 15, true);
    const QColor colour(0, 90, 20);
    const QTransform linear = QTransform().rotate(-20);
    QImage direct = Canvas(), sprite = Canvas();
    {
        QPainter g(&direct);
        g.setFont(font);
        g.setPen(colour);
        g.setTransform(linear * QTransform::fromTranslate(40.6, 80.2));
        g.drawText(QPointF(0, 0), text);
    }
    {
        QPainter g(&sprite);
        const QFont other = Font("Liberation Sans", 9);
        g.setFont(other);
        g.setPen(QPen(Qt::red, 3));
        EXPECT_TRUE(CTextSprites::Local().Draw(g, font, colour, QPointF(40.6, 80.2), linear, 0, false, text, c_rcText,
                                               [&](QPainter& q) { q.drawText(QPointF(0, 0), text); }));
        EXPECT_EQ(g.font(), other);
        EXPECT_EQ(g.pen(), QPen(Qt::red, 3));
    }
    ExpectLookAlike(direct, sprite);
}

// Text in an opaque colour blends the same under Source; other states are left to the caller,
// which is told so before anything is drawn.
TEST_F(TextSpritesTest, PainterStatesASpriteCannotStandFor)
{
    const QString text = QStringLiteral("Town 12");
    const QFont font = Font("Liberation Sans", 14);
    struct Case
    {
        const char* name;
        std::function<void(QPainter&)> set;
        bool bUsable;
    };
    const Case cases[] = {
        {"plain", [](QPainter&) {}, true},
        {"source, opaque", [](QPainter& g) { g.setCompositionMode(QPainter::CompositionMode_Source); }, true},
        {"source, translucent",
         [](QPainter& g) {
             g.setCompositionMode(QPainter::CompositionMode_Source);
             g.setPen(QColor(0, 0, 0, 100));
         },
         false},
        {"multiply", [](QPainter& g) { g.setCompositionMode(QPainter::CompositionMode_Multiply); }, false},
        {"opacity", [](QPainter& g) { g.setOpacity(0.5); }, false},
        {"gradient pen",
         [](QPainter& g) {
             QLinearGradient gradient(0, 0, 100, 0);
             gradient.setColorAt(0, Qt::red);
             gradient.setColorAt(1, Qt::blue);
             g.setPen(QPen(QBrush(gradient), 1));
         },
         false},
        {"no pen", [](QPainter& g) { g.setPen(Qt::NoPen); }, false},
        {"view transform", [](QPainter& g) { g.setWindow(0, 0, 80, 60); }, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        QImage direct = Canvas(), sprite = Canvas();
        for (QImage* p : {&direct, &sprite})
        {
            QPainter g(p);
            g.setFont(font);
            g.setPen(QColor(10, 10, 60));
            c.set(g);
            g.translate(30.4, 60.2);
            if (p == &direct)
                g.drawText(QPointF(0, 0), text);
            else
            {
                EXPECT_EQ(CTextSprites::Usable(g), c.bUsable);
                EXPECT_EQ(CTextSprites::Local().Draw(g, QPointF(30.4, 60.2), QTransform(), 0, false, text, c_rcText,
                                                     [&](QPainter& q) { q.drawText(QPointF(0, 0), text); }),
                          c.bUsable);
                // Nor glyph by glyph.
                QImage glyphs = Canvas();
                QPainter q(&glyphs);
                q.setFont(font);
                q.setPen(QColor(10, 10, 60));
                c.set(q);
                EXPECT_EQ(CTextSprites::Local().DrawGlyphs(q, QPointF(30.4, 60.2), CachedText(q, text).glyphs),
                          c.bUsable);
                q.end();
                if (c.bUsable)
                    ExpectLookAlike(direct, glyphs);
                else
                    EXPECT_EQ(glyphs, Canvas());
            }
        }
        if (c.bUsable)
            ExpectLookAlike(direct, sprite);
        else
            EXPECT_EQ(sprite, Canvas());
    }
    // Only images under the raster engine.
    QPixmap pixmap(40, 40);
    QPainter g(&pixmap);
    g.setPen(Qt::black);
    EXPECT_FALSE(CTextSprites::Usable(g));
}

TEST_F(TextSpritesTest, KeptSpritesStayWithinTheirBounds)
{
    CTextSprites& sprites = CTextSprites::Local();
    QImage img = Canvas();
    QPainter g(&img);
    g.setFont(Font("Liberation Sans", 11));
    g.setPen(Qt::black);
    auto draw = [&](const QString& text) {
        return sprites.Draw(g, QPointF(10.5, 30.25), QTransform(), 0, false, text, c_rcText,
                            [&](QPainter& q) { q.drawText(QPointF(0, 0), text); });
    };
    const size_t nTexts = CTextSprites::c_nMaxSprites + 100;
    for (size_t i = 0; i < nTexts; ++i)
    {
        ASSERT_TRUE(draw(QString::number(i)));
        ASSERT_LE(sprites.Count(), CTextSprites::c_nMaxSprites);
    }
    // Emptied whole once full: the last 100 are kept.
    EXPECT_EQ(sprites.Count(), 100u);
    // The same text again is not kept twice.
    EXPECT_TRUE(draw(QStringLiteral("7")));
    EXPECT_TRUE(draw(QStringLiteral("7")));
    EXPECT_EQ(sprites.Count(), 101u);

    // Large sprites: bounded by their bytes.
    sprites.Clear();
    g.setFont(Font("Liberation Sans", 300));
    const QRectF rcLarge(-50, -320, 480, 400);
    size_t nMaxCount = 0;
    for (int i = 0; i < 200; ++i)
    {
        const QString text = QString::number(i % 100 + 10);
        ASSERT_TRUE(sprites.Draw(g, QPointF(0, 300), QTransform(), 0, false, text, rcLarge,
                                 [&](QPainter& q) { q.drawText(QPointF(0, 0), text); }));
        ASSERT_LE(sprites.Bytes(), CTextSprites::c_nMaxBytes);
        nMaxCount = std::max(nMaxCount, sprites.Count());
    }
    EXPECT_LT(nMaxCount, 100u);
    EXPECT_GT(nMaxCount, 10u);

    // Too large to keep: left to the caller, nothing kept.
    sprites.Clear();
    g.setFont(Font("Liberation Sans", 600));
    const QRectF rcHuge(-50, -600, 1400, 800);
    EXPECT_FALSE(sprites.Draw(g, QPointF(0, 100), QTransform(), 0, false, QStringLiteral("WW"), rcHuge,
                              [&](QPainter& q) { q.drawText(QPointF(0, 0), QStringLiteral("WW")); }));
    EXPECT_EQ(sprites.Count(), 0u);
}

// Another resolution empties the cache: a point-size font drawn there looks as drawn there.
// Another font, colour or kind of drawing is not taken for the kept one.
TEST_F(TextSpritesTest, AnotherResolutionFontOrColourIsDrawnAnew)
{
    CTextSprites& sprites = CTextSprites::Local();
    const QString text = QStringLiteral("Сокол 7");
    auto both = [&](int nDpm, const QFont& font, QColor colour, int nKind) {
        QImage direct = Canvas(nDpm), sprite = Canvas(nDpm);
        for (QImage* p : {&direct, &sprite})
        {
            QPainter g(p);
            g.setFont(font);
            g.setPen(colour);
            g.translate(12.3, 70.6);
            if (p == &direct)
                g.drawText(QPointF(0, 0), text);
            else
                EXPECT_TRUE(sprites.Draw(g, QPointF(12.3, 70.6), QTransform(), nKind, false, text, c_rcText,
                                         [&](QPainter& q) { q.drawText(QPointF(0, 0), text); }));
        }
        ExpectLookAlike(direct, sprite);
        return sprite;
    };
    const QFont points = Font("DejaVu Sans", 9, false, false, true);
    both(3780, points, Qt::black, 0);
    EXPECT_EQ(sprites.Count(), 1u);
    both(7874, points, Qt::black, 0);  // 200 dpi: larger letters
    EXPECT_EQ(sprites.Count(), 1u);
    both(7874, Font("DejaVu Sans", 9, true, false, true), Qt::black, 0);
    EXPECT_EQ(sprites.Count(), 2u);
    const QImage red = both(7874, points, QColor(200, 0, 0), 0);
    EXPECT_EQ(sprites.Count(), 3u);
    both(7874, points, QColor(200, 0, 0), 1);
    EXPECT_EQ(sprites.Count(), 4u);
    // The same again is drawn from the kept one.
    EXPECT_EQ(both(7874, points, QColor(200, 0, 0), 0), red);
    EXPECT_EQ(sprites.Count(), 4u);
}

}  // namespace
