// Letters of street names drawn from glyphs looked up once look as the one-letter texts the
// text formatter centres, at any angle; names measured once measure as the font metrics do.


#include "canvas/LetterGlyphs.h"
#include "canvas/RasterTarget.h"
#include "canvas/TextCache.h"
#include "support/TestApp.h"

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QFontMetricsF>
#include <QPainter>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

QImage Letters(const QFont& font, const QString& text, double angle, bool bGlyphs)
{
    QImage img(60 * int(text.size()), 70, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter g(&img);
    g.setRenderHint(QPainter::TextAntialiasing, true);
    g.setFont(font);
    g.setPen(QColor(40, 40, 40));
    for (int i = 0; i < text.size(); ++i)
    {
        g.save();
        g.translate(30.0 + 60 * i + 0.3 * i, 35.0 + 0.17 * i);
        g.rotate(angle + 7 * i);
        if (!bGlyphs || !CCentredLetters::For(font).Draw(g, text[i]))
            g.drawText(QRectF(-100, -100, 200, 200), Qt::AlignCenter, QString(text[i]));
        g.restore();
    }
    return img;
}

// Darkness of each letter's cell and its centre.
struct CInk
{
    double dSum = 0, dX = 0, dY = 0;
};

std::vector<CInk> InkPerLetter(const QImage& img, int nLetters)
{
    std::vector<CInk> out(static_cast<size_t>(nLetters));
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
        {
            const double d = 255 - qRed(img.pixel(x, y));
            CInk& c = out[size_t(std::min(nLetters - 1, x / 60))];
            c.dSum += d;
            c.dX += d * x;
            c.dY += d * y;
        }
    return out;
}

TEST(LetterGlyphsTest, LettersLookAsCentredTexts)
{
    EnsureTestApp<QGuiApplication>("test_canvas");
    const QString text = QStringLiteral("AgЖщ1.Ё-q");
    for (const char* family : {"Liberation Sans", "DejaVu Sans"})
        for (int size : {9, 13, 24})
            for (double angle : {0.0, 90.0, -33.0, 171.0})
            {
                SCOPED_TRACE(std::string(family) + ' ' + std::to_string(size) + ' ' + std::to_string(angle));
                QFont font(QString::fromLatin1(family));
                font.setPixelSize(size);
                const auto a = InkPerLetter(Letters(font, text, angle, false), int(text.size()));
                const auto b = InkPerLetter(Letters(font, text, angle, true), int(text.size()));
                for (size_t i = 0; i < a.size(); ++i)
                {
                    ASSERT_GT(a[i].dSum, 0) << i;
                    // The same glyph (as much ink) in the same place, give or take the pixel by
                    // which the formatter may round the baseline otherwise.
                    EXPECT_NEAR(b[i].dSum / a[i].dSum, 1.0, 0.12) << i;
                    EXPECT_NEAR(b[i].dX / b[i].dSum, a[i].dX / a[i].dSum, 1.05) << i;
                    EXPECT_NEAR(b[i].dY / b[i].dSum, a[i].dY / a[i].dSum, 1.05) << i;
                }
            }
}

}  // namespace

namespace {

// Kept names measure as the font metrics do, for each font and text apart, and draw as
// drawText draws them.
TEST(TextCacheTest, AdvancesAsMeasuredPerFontAndText)
{
    EnsureTestApp<QGuiApplication>("test_canvas");
    QImage img(10, 10, QImage::Format_RGB32);
    QPainter g(&img);
    for (int nRound = 0; nRound < 2; ++nRound)
        for (int size : {9, 17})
            for (const QString& text : {QStringLiteral("Town 1600063"), QStringLiteral("м. Сокол"), QStringLiteral("")})
            {
                QFont font(QStringLiteral("Liberation Sans"));
                font.setPixelSize(size);
                g.setFont(font);
                const CCachedText& t = CachedText(g, text);
                EXPECT_DOUBLE_EQ(t.dAdvance, QFontMetricsF(font, &img).horizontalAdvance(text)) << size << ' ' << text.toStdString();
                EXPECT_DOUBLE_EQ(t.dAscent, QFontMetricsF(font, &img).ascent());
                EXPECT_EQ(t.text.text(), text);
            }
    g.end();
    for (const QString& text : {QStringLiteral("Town 1600063"), QStringLiteral("м. Сокол ж")})
    {
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(13);
        font.setStyleStrategy(QFont::NoAntialias);
        QImage a(200, 40, QImage::Format_RGB32), b(200, 40, QImage::Format_RGB32);
        a.fill(Qt::white);
        b.fill(Qt::white);
        for (QImage* p : {&a, &b})
        {
            QPainter q(p);
            q.setFont(font);
            q.translate(7.3, 25.6);
            q.rotate(text.size() * 3.0);
            if (p == &a)
                q.drawText(QPointF(0, 0), text);
            else
                DrawCachedText(q, QPointF(0, 0), text);
        }
        EXPECT_EQ(a, b) << text.toStdString();
        QImage white(a.size(), a.format());
        white.fill(Qt::white);
        EXPECT_NE(a, white);
    }
}

}  // namespace

namespace {

// Names and letters drawn under a clip (as the strips of a pan draw them) write there what
// the same names drawn without it write, wherever they lie about it: one that reaches into the
// clip by a pixel is drawn, one wholly outside writes nothing.
TEST(TextCacheTest, NamesUnderAClipWriteWhatTheWholeNamesWriteThere)
{
    EnsureTestApp<QGuiApplication>("test_canvas");
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(13);
    font.setItalic(true);
    const QString name = QStringLiteral("Жgfj Сокол");
    const QRect clips[] = {QRect(100, 60, 240, 5), QRect(170, 10, 6, 120)};
    for (const QRect& clip : clips)
        for (int kind = 0; kind < 2; ++kind)
            for (int dy = -40; dy <= 40; dy += 3)
                for (int dx = -110; dx <= 110; dx += 11)
                {
                    auto draw = [&](bool bClip) {
                        QImage img(340, 140, QImage::Format_RGB32);
                        img.fill(Qt::white);
                        QPainter g(&img);
                        g.setRenderHint(QPainter::TextAntialiasing, true);
                        g.setFont(font);
                        g.setPen(QColor(40, 40, 40));
                        if (bClip)
                            g.setClipRect(clip);
                        const QPointF at(clip.center().x() + dx + 0.3, clip.center().y() + dy + 0.6);
                        const CRasterTarget target(g);
                        if (kind == 0)
                            DrawUprightCachedText(g, at, name, CachedText(g, name));
                        else
                            for (int i = 0; i < name.size(); ++i)
                            {
                                QTransform m;
                                m.translate(at.x() + 9 * i, at.y() + 2 * i);
                                m.rotate(-30);
                                EXPECT_TRUE(CCentredLetters::For(font).DrawSprite(g, m, name[i], &target));
                            }
                        g.end();
                        return img;
                    };
                    const QImage clipped = draw(true), whole = draw(false);
                    QImage expected(clipped.size(), QImage::Format_RGB32);
                    expected.fill(Qt::white);
                    QPainter(&expected).drawImage(clip, whole, clip);
                    ASSERT_EQ(clipped, expected) << kind << " at " << dx << "," << dy;
                }
}

}  // namespace
