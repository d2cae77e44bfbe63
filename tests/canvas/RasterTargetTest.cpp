// When our own pixel writing may stand in for the painter, and what it learns of the target.

#include "canvas/RasterTarget.h"

#include "canvas/RasterClip.h"

#include "tests/support/TestApp.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QRegion>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Puts painters into many states and checks whether CRasterTarget accepts them, and what clip,
// buffer and mapping it reports when it does. Most checks set up a QPainter on a small image,
// build a target from it and compare that target with the image and with the painter's own device
// transform. A target reflects the painter's state when it is built, so the tests build a new one
// after each change. CRasterClipScope adds a clip record made beforehand, which lets a target be
// valid under a scaling that would otherwise rule it out. The last test compares the pixel value
// from OpaqueSolid with what fillRect stores.
class RasterTargetTest : public ::testing::Test
{
protected:
    void SetUp() override { EnsureTestApp<QGuiApplication>("RasterTargetTest"); }
};

// One painter state and the verdict expected for it. setUp runs on a fresh painter over a white
// image in the given format; rcClip is in device pixels and is left null for refused states, where
// it is not read.
struct Case
{
    const char* name;
    QImage::Format format;
    std::function<void(QPainter&)> setUp;
    bool bValid;
    QRect rcClip;  // expected when valid
};

TEST_F(RasterTargetTest, QualifiesOnlyWherePixelsCanBeWrittenAsQtWould)
{
    // The whole image, which is the clip expected wherever no clip is in force. A clip reaching
    // out is cut to it: (-5, 40, 200, 100) keeps columns 0 to 63 and rows 40 to 47, hence (0, 40,
    // 64, 8).
    const QRect full(0, 0, 64, 48);
    const std::vector<Case> cases = {
        {"plain RGB32", QImage::Format_RGB32, [](QPainter&) {}, true, full},
        {"premultiplied ARGB32", QImage::Format_ARGB32_Premultiplied, [](QPainter&) {}, true, full},
        {"ARGB32 not premultiplied", QImage::Format_ARGB32, [](QPainter&) {}, false, {}},
        {"16-bit", QImage::Format_RGB16, [](QPainter&) {}, false, {}},
        {"8-bit grey", QImage::Format_Grayscale8, [](QPainter&) {}, false, {}},
        {"antialiased", QImage::Format_RGB32, [](QPainter& g) { g.setRenderHint(QPainter::Antialiasing); }, false, {}},
        {"half opacity", QImage::Format_RGB32, [](QPainter& g) { g.setOpacity(0.5); }, false, {}},
        {"Source", QImage::Format_RGB32, [](QPainter& g) { g.setCompositionMode(QPainter::CompositionMode_Source); },
         true, full},
        {"Multiply", QImage::Format_RGB32,
         [](QPainter& g) { g.setCompositionMode(QPainter::CompositionMode_Multiply); }, false, {}},
        {"Xor", QImage::Format_ARGB32_Premultiplied,
         [](QPainter& g) { g.setCompositionMode(QPainter::CompositionMode_Xor); }, false, {}},
        {"scaled and flipped", QImage::Format_RGB32,
         [](QPainter& g) { g.setTransform(QTransform(0.5, 0, 0, -0.25, 10, 40)); }, true, full},
        {"window mapping", QImage::Format_RGB32, [](QPainter& g) { g.setWindow(0, 0, 128, 96); }, true, full},
        {"rotated", QImage::Format_RGB32, [](QPainter& g) { g.rotate(10); }, false, {}},
        {"sheared", QImage::Format_RGB32, [](QPainter& g) { g.shear(0.1, 0); }, false, {}},
        {"projective", QImage::Format_RGB32,
         [](QPainter& g) { g.setTransform(QTransform(1, 0, 0.001, 0, 1, 0, 0, 0, 1)); }, false, {}},
        {"zero scale", QImage::Format_RGB32, [](QPainter& g) { g.scale(0, 1); }, false, {}},
        {"clip rectangle", QImage::Format_RGB32, [](QPainter& g) { g.setClipRect(QRect(5, 6, 20, 10)); }, true,
         QRect(5, 6, 20, 10)},
        {"clip rectangle reaching out", QImage::Format_RGB32,
         [](QPainter& g) { g.setClipRect(QRect(-5, 40, 200, 100)); }, true, QRect(0, 40, 64, 8)},
        {"clip then shift", QImage::Format_RGB32,
         [](QPainter& g) {
             // The clip is set before the shift, so it stays at (5, 6) in device pixels. In the
             // shifted coordinates the same corner reads (2, 2), and the target has to report the
             // former.
             g.setClipRect(QRect(5, 6, 20, 10));
             g.translate(3, 4);
         },
         true, QRect(5, 6, 20, 10)},
        // Without the layer's record a clip under scaling cannot be read back exactly.
        {"clip then scale, no record", QImage::Format_RGB32,
         [](QPainter& g) {
             // Halved by the later scale, the left edge at 5 becomes 2.5, which no whole logical
             // coordinate can express.
             g.setClipRect(QRect(5, 6, 20, 10));
             g.scale(2, 2);
         },
         false, {}},
        {"two-rectangle clip", QImage::Format_RGB32,
         [](QPainter& g) { g.setClipRegion(QRegion(0, 0, 10, 10) + QRegion(20, 20, 10, 10)); }, false, {}},
        {"elliptic clip", QImage::Format_RGB32,
         [](QPainter& g) {
             // The bounding box of this clip is a plain rectangle, but its corners lie outside the
             // ellipse, so taking the box for the clip would write pixels the painter leaves
             // alone.
             QPainterPath path;
             path.addEllipse(10, 10, 30, 20);
             g.setClipPath(path);
         },
         false, {}},
        {"empty clip", QImage::Format_RGB32, [](QPainter& g) { g.setClipRect(QRect(70, 70, 5, 5)); }, false, {}},
        {"clip switched off", QImage::Format_RGB32,
         [](QPainter& g) {
             // The rectangle is set and then disabled, so the painter draws everywhere again and
             // the full image is expected.
             g.setClipRect(QRect(5, 6, 20, 10));
             g.setClipping(false);
         },
         true, full},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        QImage img(full.size(), c.format);
        img.fill(Qt::white);
        QPainter g(&img);
        c.setUp(g);
        const CRasterTarget target(g);
        // An assertion rather than an expectation: the fields below are read only once validity is
        // known to be as the case says.
        ASSERT_EQ(target.IsValid(), c.bValid);
        if (!c.bValid)
            continue;
        EXPECT_EQ(target.m_rcClip, c.rcClip);
        // constBits does not detach the image, so the address compared is that of the buffer the
        // painter is drawing into.
        EXPECT_EQ(target.m_pBits, img.constBits());
        EXPECT_EQ(target.m_nBytesPerLine, img.bytesPerLine());
        const QTransform& xf = g.deviceTransform();
        // The points may fall outside the image, since mapping does not clip: under the scaled and
        // flipped case (100, 200) goes to (60, -10).
        for (const QPointF p : {QPointF(0, 0), QPointF(3.5, -7.25), QPointF(100, 200)})
        {
            const QPointF want = xf.map(p), got = target.Map(p);
            EXPECT_NEAR(got.x(), want.x(), 1e-9);
            EXPECT_NEAR(got.y(), want.y(), 1e-9);
        }
    }
}

TEST_F(RasterTargetTest, OtherDevicesAreLeftToThePainter)
{
    QPixmap pm(32, 32);
    QPainter g(&pm);
    EXPECT_FALSE(CRasterTarget(g).IsValid());

    QImage img(32, 32, QImage::Format_RGB32);
    // The ratio is set before the painter begins, so the painter starts with two device pixels per
    // logical unit.
    img.setDevicePixelRatio(2);
    QPainter g2(&img);
    EXPECT_FALSE(CRasterTarget(g2).IsValid());

    // Never begun on a device, so the target must come out invalid without relying on there being
    // one.
    QPainter idle;
    EXPECT_FALSE(CRasterTarget(idle).IsValid());
}

// The layer records its clip once; objects drawing under it learn it from the record under any
// scaling, and lose it while they clip on their own.
TEST_F(RasterTargetTest, LayerRecordFollowsTheClip)
{
    QImage img(100, 80, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter g(&img);
    g.setClipRect(QRect(10, 5, 200, 50));
    g.setClipRect(QRect(0, 0, 100, 80), Qt::IntersectClip);
    // Made while the transform is still the identity and after both clips are set. Their
    // intersection is (10, 5, 90, 50), because the first clip runs past the right edge at 100.
    const CRasterClipScope scope(g);
    g.setTransform(QTransform(0.01, 0, 0, -0.01, 20, 70));
    {
        const CRasterTarget target(g);
        ASSERT_TRUE(target.IsValid());
        EXPECT_EQ(target.m_rcClip, QRect(10, 5, 90, 50));
    }
    g.save();
    // A clip of the object's own makes the record out of date until restore brings the layer's
    // clip back, after which the same record serves again.
    g.setClipRect(QRectF(0, 0, 1000, 1000), Qt::IntersectClip);
    EXPECT_FALSE(CRasterTarget(g).IsValid());
    g.restore();
    EXPECT_TRUE(CRasterTarget(g).IsValid());
    g.save();
    // With clipping off the painter may draw outside the recorded rectangle, so the record must
    // not be used.
    g.setClipping(false);
    EXPECT_FALSE(CRasterTarget(g).IsValid());
    g.restore();

    // Another painter on another image has no record and is judged by its own clip.
    QImage other(40, 40, QImage::Format_RGB32);
    QPainter g2(&other);
    g2.setClipRect(QRect(1, 2, 3, 4));
    const CRasterTarget t2(g2);
    ASSERT_TRUE(t2.IsValid());
    EXPECT_EQ(t2.m_rcClip, QRect(1, 2, 3, 4));
}

TEST_F(RasterTargetTest, LayerRecordOfAShapedClipRefuses)
{
    QImage img(100, 80, QImage::Format_RGB32);
    QPainter g(&img);
    g.setClipRegion(QRegion(0, 0, 10, 10) + QRegion(20, 20, 10, 10));
    // Intersecting with the whole image leaves the two rectangles apart, so the clip is still no
    // single rectangle.
    g.setClipRect(QRect(0, 0, 100, 80), Qt::IntersectClip);
    {
        const CRasterClipScope scope(g);
        EXPECT_FALSE(CRasterTarget(g).IsValid());
    }
    // Nor is a record made under a transform trusted.
    g.setClipRect(QRect(0, 0, 50, 50));
    // The clip is a plain rectangle again; only the scale in force when the scope is made stands
    // in the way.
    g.scale(2, 2);
    const CRasterClipScope scope(g);
    EXPECT_FALSE(CRasterTarget(g).IsValid());
}

TEST_F(RasterTargetTest, OpaqueSolidPixelIsWhatThePainterWrites)
{
    for (const QImage::Format format : {QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied})
        for (const QColor color : {QColor(12, 200, 99), QColor(Qt::black), QColor::fromHsv(200, 100, 50)})
        {
            uint32_t nPixel = 0;
            ASSERT_TRUE(CRasterTarget::OpaqueSolid(QBrush(color), nPixel));
            QImage img(4, 4, format);
            img.fill(Qt::white);
            QPainter g(&img);
            g.fillRect(QRect(0, 0, 4, 4), color);
            g.end();
            // Reads the stored 32 bits directly, alpha byte included: QColor(12, 200, 99) is
            // 0xff0cc863 in both formats. The white fill beforehand shows that fillRect wrote the
            // value.
            EXPECT_EQ(reinterpret_cast<const uint32_t*>(img.constScanLine(1))[1], nPixel);
        }
    uint32_t n = 0;
    // Alpha 254 is one step short of opaque, where the result would depend on the pixel below.
    EXPECT_FALSE(CRasterTarget::OpaqueSolid(QBrush(QColor(10, 20, 30, 254)), n));
    EXPECT_FALSE(CRasterTarget::OpaqueSolid(QBrush(Qt::red, Qt::Dense4Pattern), n));
    EXPECT_FALSE(CRasterTarget::OpaqueSolid(QBrush(QLinearGradient(0, 0, 1, 1)), n));
    EXPECT_FALSE(CRasterTarget::OpaqueSolid(QBrush(), n));
}

}  // namespace
