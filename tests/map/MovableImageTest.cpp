#include "map/MovableImage.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <vector>

namespace {

const QSize c_size(400, 300);
// What a reference picture (with alpha) holds where nothing is known.
constexpr QRgb c_unknown = 0x00000000u;

// Every pixel a colour of its own.
QRgb Numbered(int x, int y)
{
    return 0xFF000000u | QRgb(y * 1000 + x + 1);
}

// The reference: img moved by d, what came from outside unknown.
QImage Moved(const QImage& img, QPoint d)
{
    QImage out(img.size(), QImage::Format_ARGB32);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
        {
            const QPoint from = QPoint(x, y) - d;
            out.setPixel(x, y, img.rect().contains(from) ? img.pixel(from) : c_unknown);
        }
    return out;
}

// Pixels where the reference knows a colour and the image shows another.
int64_t Differing(const QImage& img, const QImage& ref)
{
    int64_t n = 0;
    for (int y = 0; y < ref.height(); ++y)
        for (int x = 0; x < ref.width(); ++x)
            if (ref.pixel(x, y) != c_unknown)
                n += img.pixel(x, y) != ref.pixel(x, y);
    return n;
}

void FillNumbered(QImage& img)
{
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            img.setPixel(x, y, Numbered(x, y));
}

}  // namespace

// Moves keep every pixel that stays in view where it belongs: small ones, runs of them past the
// spare room around the picture and back, single moves larger than that room, moves that carry
// pixels past a row's end, in every direction.
TEST(MovableImage, MovesKeepThePixelsThatStayInView)
{
    const int nRoom = CMovableImage::c_nMargin;
    auto repeat = [](QPoint d, int n) { return std::vector<QPoint>(size_t(n), d); };
    struct Case
    {
        const char* name;
        std::vector<QPoint> moves;
    };
    const Case cases[] = {
        {"small", {{3, 2}, {-5, 7}, {0, -1}, {1, 0}}},
        {"right past the room", repeat({37, 0}, 9)},
        {"up past the room", repeat({0, -29}, 11)},
        {"diagonal past the room and back", [&] {
             auto v = repeat({-41, 23}, 8);
             const auto back = repeat({43, -27}, 12);
             v.insert(v.end(), back.begin(), back.end());
             return v;
         }()},
        {"larger than the room", {{nRoom + 40, -(nRoom + 10)}, {-(2 * nRoom + 3), 2 * nRoom - 1}, {399, 0}, {0, -299}}},
        // Pixels carried past a row's end go into the next row: only into what the move uncovers.
        {"wide moves wrapping rows, past the room", [&] {
             auto v = repeat({-397, 0}, 140);
             const auto back = repeat({391, 1}, 150);
             v.insert(v.end(), back.begin(), back.end());
             return v;
         }()},
        {"wrapping rows both ways", {{399, 299}, {-399, -299}, {-1, 299}, {1, -299}, {399, -1}, {-399, 1}}},
        {"to the edge of the room", {{nRoom, nRoom}, {nRoom, nRoom}, {-nRoom, -nRoom}, {-2 * nRoom, -2 * nRoom}, {2 * nRoom + 1, 0}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CMovableImage img;
        img.Reset(c_size);
        ASSERT_EQ(img.GetSize(), c_size);
        ASSERT_TRUE(img.IsExclusive());
        FillNumbered(img.Image());
        QImage ref = img.Image().convertToFormat(QImage::Format_ARGB32);
        for (const QPoint& d : c.moves)
        {
            ASSERT_TRUE(img.Move(d));
            ASSERT_EQ(img.Image().size(), c_size);
            ref = Moved(ref, d);
            ASSERT_EQ(Differing(img.Image(), ref), 0) << d.x() << ',' << d.y();
            // What the move uncovered is written as a frame's strips are.
            for (int y = 0; y < c_size.height(); ++y)
                for (int x = 0; x < c_size.width(); ++x)
                    if (ref.pixel(x, y) == c_unknown)
                    {
                        img.Image().setPixel(x, y, Numbered(x, y) ^ 0x00FFFFFFu);
                        ref.setPixel(x, y, Numbered(x, y) ^ 0x00FFFFFFu);
                    }
        }
        EXPECT_TRUE(img.IsExclusive());
    }
}

// A picture held elsewhere is never changed: a move is refused while it is held, a write gives
// the image pixels of its own, and a reset leaves the held pixels to their holder, also beyond
// the object's life.
TEST(MovableImage, AHeldPictureNeverChanges)
{
    QImage held, heldCopy;
    {
        CMovableImage img;
        img.Reset(c_size);
        FillNumbered(img.Image());
        held = img.Image();
        heldCopy = held.copy();
        EXPECT_FALSE(img.IsExclusive());
        EXPECT_FALSE(img.Move(QPoint(5, 5)));
        EXPECT_TRUE(img.Image() == heldCopy);

        // Written while held: the image is a picture of its own from then on.
        QPainter(&img.Image()).fillRect(0, 0, 10, 10, Qt::red);
        EXPECT_TRUE(held == heldCopy);
        EXPECT_FALSE(img.Move(QPoint(5, 5)));

        // Made again while the old pixels are held: they stay the holder's.
        img.Reset(c_size);
        EXPECT_TRUE(img.IsExclusive());
        img.Image().fill(Qt::blue);
        ASSERT_TRUE(img.Move(QPoint(-7, 3)));
        img.Image().fill(Qt::green);
        EXPECT_TRUE(held == heldCopy);

        // Let go of by its holders, the image moves again.
        QImage second = img.Image();
        EXPECT_FALSE(img.Move(QPoint(1, 1)));
        second = QImage();
        EXPECT_TRUE(img.Move(QPoint(1, 1)));
    }
    EXPECT_TRUE(held == heldCopy);
}
