// The scan converter and the line stepper hand their runs to any sink: a sink of our own gets,
// run by run and inside the clip, exactly the pixels the pixel writer writes (a fill hands each
// pixel once).

#include "canvas/RasterClip.h"
#include "canvas/RasterTarget.h"
#include "canvas/ScanFill.h"
#include "canvas/SpanSink.h"
#include "canvas/ThinLines.h"
#include "support/TestApp.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Counts how often each pixel is handed over, and remembers runs outside the clip.
class CCountingSink final : public ISpanSink
{
public:
    CCountingSink(QSize size, QRect rcClip) : m_size(size), m_rcClip(rcClip), m_counts(size_t(size.width() * size.height())) {}
    void Span(int y, int x, int n) override
    {
        ++m_nSpans;
        if (n < 1 || !m_rcClip.contains(x, y) || !m_rcClip.contains(x + n - 1, y))
        {
            ++m_nOutside;
            return;
        }
        for (int i = 0; i < n; ++i)
            ++m_counts[size_t(y * m_size.width() + x + i)];
    }
    int Count(int x, int y) const { return m_counts[size_t(y * m_size.width() + x)]; }

    QSize m_size;
    QRect m_rcClip;
    std::vector<int> m_counts;
    int m_nSpans = 0;
    int m_nOutside = 0;
};

constexpr QRgb c_ink = 0xFF5A14A0;

// The sink's pixels against the writer's: pixels handed more than once (where bOnce), pixels
// handed but not written or written but not handed.
void Compare(const QImage& written, const CCountingSink& sink, bool bOnce, int64_t& nInk)
{
    ASSERT_EQ(sink.m_nOutside, 0);
    for (int y = 0; y < written.height(); ++y)
        for (int x = 0; x < written.width(); ++x)
        {
            const bool bWritten = written.pixel(x, y) == c_ink;
            const int n = sink.Count(x, y);
            ASSERT_EQ(bWritten, n > 0) << x << "," << y;
            if (bOnce)
            {
                ASSERT_LE(n, 1) << x << "," << y;
            }
            nInk += bWritten;
        }
}

TEST(SpanSinkTest, FillsAndLinesHandTheWritersPixelsToAnySink)
{
    EnsureTestApp<QGuiApplication>("test_canvas");
    std::mt19937 rnd(71);
    std::uniform_real_distribution<double> u(0, 1);
    const QSize size(90, 70);
    int64_t nFillInk = 0, nLineInk = 0;
    for (int nCase = 0; nCase < 600; ++nCase)
    {
        SCOPED_TRACE("case " + std::to_string(nCase));
        const QRect rcClip = nCase % 2 ? QRect(9, 6, 64, 51) : QRect(QPoint(0, 0), size);
        std::vector<std::vector<QPointF>> figures(1 + nCase % 3);
        for (auto& f : figures)
        {
            const int n = 2 + int(u(rnd) * 9);
            for (int i = 0; i < n; ++i)
                f.emplace_back(-15 + u(rnd) * 120, -15 + u(rnd) * 100);
        }
        const Qt::FillRule rule = nCase % 4 < 2 ? Qt::OddEvenFill : Qt::WindingFill;
        QImage img(size, QImage::Format_RGB32);
        // The fill.
        img.fill(Qt::white);
        CCountingSink fillSink(size, rcClip);
        {
            QPainter g(&img);
            g.setClipRect(rcClip);
            const CRasterClipScope scope(g);
            const CRasterTarget t(g);
            ASSERT_TRUE(t.IsValid());
            for (ISpanSink* pSink : std::initializer_list<ISpanSink*>{nullptr, &fillSink})
            {
                CScanFill fill(t);
                for (const auto& f : figures)
                    fill.AddFigure(f.data(), f.size());
                if (pSink)
                    fill.Fill(rule, *pSink);
                else
                    fill.Fill(rule, c_ink);
            }
        }
        Compare(img, fillSink, true, nFillInk);
        // The figures as one-pixel lines, through the writer and through the sink.
        img.fill(Qt::white);
        CCountingSink lineSink(size, rcClip);
        const CThinLineCanvas canvas{QRect(QPoint(0, 0), size), rcClip};
        CPixelWriter writer(img.bits(), img.bytesPerLine(), c_ink);
        for (ISpanSink* pSink : std::initializer_list<ISpanSink*>{&writer, &lineSink})
        {
            CThinLineStroker stroker(canvas, *pSink, nCase % 3 == 0);
            for (const auto& f : figures)
                stroker.DrawFigure(f.data(), f.size(), false);
        }
        Compare(img, lineSink, false, nLineInk);
    }
    EXPECT_GT(nFillInk, 200000);
    EXPECT_GT(nLineInk, 20000);
}

}  // namespace
