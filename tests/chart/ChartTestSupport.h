#pragma once
// The chart in a small window of its own, with a line edit beside it that holds the focus at
// the start, the debug log switched on and helpers that read the painted picture.

#include "core/Log.h"
#include "reports/QelPlot.h"
#include "support/TestApp.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QLineEdit>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

// Paint events a widget received.
class CPaintCounter : public QObject
{
public:
    bool eventFilter(QObject*, QEvent* pEvent) override
    {
        if (pEvent->type() == QEvent::Paint)
            ++nPaints;
        return false;
    }
    int nPaints = 0;
};

class ChartTest : public TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        EnsureTestApp<QApplication>("test_chart");
        m_nOldDebug = g_nDebugLevel;
        g_nDebugLevel = 1;
        m_pWindow = std::make_unique<QWidget>();
        m_pWindow->setWindowTitle(QStringLiteral("chart"));
        m_pWindow->resize(c_nWidth + 20, c_nHeight + 50);
        m_pEdit = new QLineEdit(m_pWindow.get());
        m_pEdit->setGeometry(10, 5, 200, 25);
        chart = new CQelPlot(m_pWindow.get());
        chart->setGeometry(10, 40, c_nWidth, c_nHeight);
        chart->installEventFilter(&m_paints);
    }

    void TearDown() override
    {
        m_pWindow.reset();
        g_nDebugLevel = m_nOldDebug;
        TempDirTest::TearDown();
    }

    // The window on the screen, active, with the focus in the line edit.
    void Show()
    {
        m_pWindow->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_pWindow.get()));
        m_pWindow->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_pWindow.get()));
        m_pEdit->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([this] { return m_pEdit->hasFocus(); }));
    }

    QString Log() const { return QString::fromUtf8(ReadFileBytes(Path(QStringLiteral("Orvo.log")))); }

    // Paint events the chart received while fn ran and the events it posted were handled.
    int PaintsDuring(const std::function<void()>& fn)
    {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        const int n0 = m_paints.nPaints;
        fn();
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        return m_paints.nPaints - n0;
    }

    QImage Picture() { return chart->grab().toImage().convertToFormat(QImage::Format_RGB32); }

    // A chart with fixed ranges: x 0 .. 2000 in 4 steps, y 0 .. 100 in 5.
    void FixRanges()
    {
        chart->SetAxisRange(true, 0, 2000, 4, false);
        chart->SetAxisRange(false, 0, 100, 5, false);
    }

    static constexpr int c_nWidth = 800;
    static constexpr int c_nHeight = 500;

    CQelPlot* chart = nullptr;
    std::unique_ptr<QWidget> m_pWindow;
    QLineEdit* m_pEdit = nullptr;
    CPaintCounter m_paints;
    uint32_t m_nOldDebug = 0;
};

inline bool Near(QRgb p, const QColor& c, int nTolerance = 40)
{
    return std::abs(qRed(p) - c.red()) <= nTolerance && std::abs(qGreen(p) - c.green()) <= nTolerance &&
           std::abs(qBlue(p) - c.blue()) <= nTolerance;
}

// Pixels of the colour in the rectangle (clipped to the picture).
inline int CountNear(const QImage& img, const QRect& rc, const QColor& c, int nTolerance = 40)
{
    int n = 0;
    const QRect r = rc.intersected(img.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            n += Near(img.pixel(x, y), c, nTolerance);
    return n;
}

// The colour within a pixel of the point.
inline bool NearAt(const QImage& img, QPoint pt, const QColor& c, int nTolerance = 40)
{
    return CountNear(img, QRect(pt.x() - 1, pt.y() - 1, 3, 3), c, nTolerance) > 0;
}

// Dark grey to black pixels: text and the black lines.
inline int CountDark(const QImage& img, const QRect& rc)
{
    int n = 0;
    const QRect r = rc.intersected(img.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
        {
            const QRgb p = img.pixel(x, y);
            n += qRed(p) < 110 && qGreen(p) < 110 && qBlue(p) < 110 && std::abs(qRed(p) - qBlue(p)) < 40;
        }
    return n;
}

inline QColor ColorOf(COLORREF cr)
{
    return QelColor(cr);
}
