#include <gtest/gtest.h>

#include "OverlayTestSupport.h"

#include <cstdlib>

double DifferentShare(const QImage& a, const QImage& b, int nTolerance)
{
    if (a.size() != b.size())
        return 1.0;
    const QImage x = a.convertToFormat(QImage::Format_ARGB32), y = b.convertToFormat(QImage::Format_ARGB32);
    int64_t nDiff = 0;
    for (int r = 0; r < x.height(); ++r)
    {
        const QRgb* p = reinterpret_cast<const QRgb*>(x.constScanLine(r));
        const QRgb* q = reinterpret_cast<const QRgb*>(y.constScanLine(r));
        for (int c = 0; c < x.width(); ++c)
        {
            if (std::abs(qRed(p[c]) - qRed(q[c])) > nTolerance || std::abs(qGreen(p[c]) - qGreen(q[c])) > nTolerance ||
                std::abs(qBlue(p[c]) - qBlue(q[c])) > nTolerance || std::abs(qAlpha(p[c]) - qAlpha(q[c])) > nTolerance)
                ++nDiff;
        }
    }
    return double(nDiff) / double(int64_t(x.width()) * x.height());
}

::testing::AssertionResult MatchesReference(const QImage& image, const QString& name)
{
    const QString path = QStringLiteral(ORVO_TEST_DATA_DIR "/overlays/") + name + QStringLiteral(".png");
    if (std::getenv("ORVO_WRITE_REFERENCE"))
    {
        image.save(path);
        return ::testing::AssertionSuccess() << "written";
    }
    QImage ref(path);
    if (ref.isNull())
        return ::testing::AssertionFailure() << "no reference image " << path.toStdString();
    // Anti-aliased edges may move by a shade between Qt versions; the shapes may not.
    const double share = DifferentShare(image, ref, 24);
    if (share > 0.005)
        return ::testing::AssertionFailure() << name.toStdString() << ": " << share * 100 << "% of the pixels differ";
    return ::testing::AssertionSuccess();
}
