// The in-memory bitmap: per-pixel access by depth, and JPEG decoding compared pixel by pixel
// with Debian's djpeg on pictures that Debian's cjpeg made.

#include "support/JpegFixtures.h"

#include "core/Log.h"
#include "map/MapBitmap.h"
#include "support/TestSupport.h"

#include <QImageWriter>
#include <gtest/gtest.h>

namespace {

// A deep copy of a bitmap's header, stride and pixels, taken before a call that must fail, so that
// a later comparison shows whether the call changed anything.
struct CBitmapSnapshot
{
    // QByteArray copies the bytes, so the snapshot stays valid when the bitmap is changed or
    // reloaded.
    explicit CBitmapSnapshot(const CMapBitmap& bmp)
        : info(bmp.GetInfo()), stride(bmp.GetStride()),
          bits(reinterpret_cast<const char*>(bmp.GetBits()), qsizetype(bmp.GetStride()) * bmp.GetHeight())
    {
    }
    // The header and stride are compared first; the pixel arrays, padding bytes of the rows
    // included, are compared last.
    bool Same(const CMapBitmap& bmp) const
    {
        return std::memcmp(&info, &bmp.GetInfo(), sizeof info) == 0 && stride == bmp.GetStride() &&
               bits == QByteArray(reinterpret_cast<const char*>(bmp.GetBits()), qsizetype(bmp.GetStride()) * bmp.GetHeight());
    }
    CBitmapInfo info;
    int stride;
    QByteArray bits;
};

}  // namespace

TEST(MapBitmapPixels, NewBitmapIsEmpty)
{
    CMapBitmap bmp;
    EXPECT_EQ(bmp.GetBits(), nullptr);
    EXPECT_EQ(bmp.GetStride(), 0);
    EXPECT_EQ(bmp.GetInfo().bmiHeader.biSize, 0u);
    // A marker value: a read from an empty bitmap must leave the caller's variable as it was.
    uint32_t argb = 0x12345678;
    bmp.GetPixel(0, 0, argb);
    EXPECT_EQ(argb, 0x12345678u);
    bmp.SetPixel(0, 0, 0xFFFFFFFF);  // nothing to write into
}

TEST(MapBitmapPixels, RoundTripsByDepth)
{
    // The grey case averages 0x10, 0x20 and 0x30 to 0x20. Where the value set has an alpha other
    // than 0xFF, the value read back still has 0xFF.
    struct Case
    {
        int bits;
        uint32_t set;
        uint32_t get;
    } cases[] = {
        {8, 0xFF102030, 0xFF202020},   // the average of the channels, as grey
        {8, 0x00FFFFFF, 0xFFFFFFFF},   // alpha is always full
        {16, 0xFF1F0A01, 0xFF1F0A01},  // five bits a channel: values below 32 come back
        {24, 0x80C0FFEE, 0xFFC0FFEE},
        {32, 0x00ABCDEF, 0xFFABCDEF},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.bits);
        CMapBitmap bmp;
        ASSERT_TRUE(bmp.Create(3, 2, c.bits));
        // The last pixel of the last row, where an error in the stride or the pixel size would
        // reach outside the buffer.
        bmp.SetPixel(2, 1, c.set);
        uint32_t argb = 0;
        bmp.GetPixel(2, 1, argb);
        EXPECT_EQ(argb, c.get);
        bmp.GetPixel(1, 1, argb);
        // Black with full alpha also shows that a new bitmap starts with zeroed colours.
        EXPECT_EQ(argb, 0xFF000000u);  // neighbours untouched
    }
}

TEST(MapBitmapPixels, LayoutOfRows)
{
    CMapBitmap bmp;
    ASSERT_TRUE(bmp.Create(5, 2, 24));
    EXPECT_EQ(bmp.GetStride(), 16);  // 15 bytes rounded up
    bmp.SetPixel(0, 1, 0xFF112233);
    // Row 1 starts one stride into the buffer, so rows are stored from the top down.
    const uint8_t* row1 = bmp.GetBits() + 16;
    EXPECT_EQ(row1[0], 0x33);  // B, G, R
    EXPECT_EQ(row1[1], 0x22);
    EXPECT_EQ(row1[2], 0x11);

    CMapBitmap b32;
    ASSERT_TRUE(b32.Create(1, 1, 32));
    b32.GetBits()[3] = 0x7E;
    b32.SetPixel(0, 0, 0x00010203);
    EXPECT_EQ(b32.GetBits()[3], 0x7E);  // the fourth byte is left alone
}

TEST(MapBitmapPixels, OutsideAndUnknownDepthsChangeNothing)
{
    CMapBitmap bmp;
    ASSERT_TRUE(bmp.Create(4, 4, 24));
    const CBitmapSnapshot before(bmp);
    // Each edge is crossed by one step. At the last pair the byte offset, 2^30 rows of 12 bytes,
    // no longer fits 32 bits, so the coordinates must be checked before any offset is used.
    for (auto [x, y] : {std::pair{-1, 0}, {0, -1}, {4, 0}, {0, 4}, {1 << 30, 1 << 30}})
    {
        bmp.SetPixel(x, y, 0xFFFFFFFF);
        uint32_t argb = 0x5A5A5A5A;
        bmp.GetPixel(x, y, argb);
        EXPECT_EQ(argb, 0x5A5A5A5Au);
    }
    EXPECT_TRUE(before.Same(bmp));
    // A refused Create must keep the old picture. The refusals are a depth of 1 bit, a width of 0,
    // and a size that would need 40 GB.
    EXPECT_FALSE(bmp.Create(4, 4, 1));
    EXPECT_FALSE(bmp.Create(0, 4, 24));
    EXPECT_FALSE(bmp.Create(100000, 100000, 32));  // past the size limit
    EXPECT_TRUE(before.Same(bmp));
}

TEST(MapBitmapPixels, EncoderLookupIsExact)
{
    QByteArray format;
    // The answer is an index, 0 or above, and the format name is filled in for Qt's image writer.
    // The type is matched with its case, an unknown one gives -1, and the format pointer may be
    // null.
    EXPECT_GE(GetEncoderClsid(QStringLiteral("image/jpeg"), &format), 0);
    EXPECT_TRUE(QImageWriter::supportedImageFormats().contains(format)) << format.toStdString();
    EXPECT_EQ(GetEncoderClsid(QStringLiteral("image/JPEG"), &format), -1);
    EXPECT_EQ(GetEncoderClsid(QStringLiteral("image/x-none"), nullptr), -1);
}

// Gives each test a temporary folder and collects message box texts, so that a test can tell
// failures shown to the user from those that are only logged.
class MapBitmapJpegTest : public TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        // The hook captures this fixture, so TearDown must remove it before the object goes away.
        SetMessageBoxHook([this](const QString& text, const QString&) { m_boxes.append(text); });
    }
    void TearDown() override
    {
        SetMessageBoxHook(nullptr);
        TempDirTest::TearDown();
    }

    // A cjpeg picture in the test folder; fails the test when the tools are missing.
    QString Jpeg(const QString& name, int w, int h, bool bGrey = false, const QStringList& options = {})
    {
        const QString path = Path(name);
        QString error;
        // A test macro that returns at once cannot be used in a function with a result, so after a
        // failure the path is still returned and the caller's load fails too.
        EXPECT_TRUE(MakeJpeg(path, w, h, bGrey, options, &error)) << error.toStdString();
        return path;
    }
    CPpmPicture Reference(const QString& path)
    {
        CPpmPicture ref;
        QString error;
        EXPECT_TRUE(DjpegReference(path, ref, &error)) << error.toStdString();
        return ref;
    }
    // The whole log is read each time; a test that wants the new lines notes the size first and
    // takes what follows.
    QByteArray Log() { return ReadFileBytes(Path("Orvo.log")); }

    QStringList m_boxes;
};

TEST_F(MapBitmapJpegTest, DecodesLikeDjpeg)
{
    // Odd sizes leave partly filled blocks at the right and bottom edges. With 2x2 sampling a
    // coding unit covers 16 x 16 pixels, so a width of 17 puts a single column into the second
    // unit.
    struct Case
    {
        const char* name;
        int w, h;
        bool bGrey;
        QStringList options;
    } cases[] = {
        {"five.jpg", 5, 3, false, {}},  // rows of 16 bytes, the last one 0
        {"odd420.jpg", 17, 9, false, {"-sample", "2x2"}},
        {"odd422.jpg", 31, 15, false, {"-sample", "2x1", "-quality", "60"}},
        {"full444.jpg", 64, 48, false, {"-sample", "1x1", "-quality", "95"}},
        {"progressive.jpg", 33, 17, false, {"-progressive"}},
        {"restart.jpg", 40, 30, false, {"-restart", "1"}},
        {"optimized.jpg", 640, 480, false, {"-optimize", "-quality", "75"}},
        {"arithmetic.jpg", 23, 11, false, {"-arithmetic"}},
        {"grey.jpg", 23, 11, true, {}},  // grey comes out as three equal channels
        {"greyprog.jpg", 9, 70, true, {"-progressive"}},
        {"onepixel.jpg", 1, 1, false, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const QString path = Jpeg(QString::fromLatin1(c.name), c.w, c.h, c.bGrey, c.options);
        const CPpmPicture ref = Reference(path);
        CMapBitmap bmp;
        ASSERT_TRUE(bmp.LoadJpeg(path, false));
        ExpectSamePixels(bmp, ref);
        const CBitmapInfoHeader& h = bmp.GetInfo().bmiHeader;
        EXPECT_EQ(h.biSize, 40u);
        EXPECT_EQ(h.biPlanes, 1);
        EXPECT_EQ(h.biCompression, 0u);
        EXPECT_EQ(h.biXPelsPerMeter, 1);  // cjpeg's JFIF density 1:1, as stored
        EXPECT_EQ(h.biYPelsPerMeter, 1);
        EXPECT_EQ(h.biClrUsed, 0u);
        // What the photo window draws is the same picture.
        const QImage image = bmp.ToImage();
        // The size must match before a pixel is read. The bottom right corner would show a flipped
        // picture or a wrong stride.
        ASSERT_EQ(image.size(), QSize(c.w, c.h));
        uint32_t argb = 0;
        bmp.GetPixel(c.w - 1, c.h - 1, argb);
        EXPECT_EQ(image.pixel(c.w - 1, c.h - 1), argb);
    }
    EXPECT_TRUE(m_boxes.isEmpty());
}

TEST_F(MapBitmapJpegTest, TruncatedDataDecodesAsDjpegFillsIt)
{
    const QByteArray whole = ReadFileBytes(Jpeg("whole.jpg", 120, 90, false, {"-quality", "90"}));
    const QString path = Path("cut.jpg");
    // A third of the data is cut off. The load still succeeds, with a warning in the log, and the
    // missing part must be filled in as djpeg fills it.
    WriteFileBytes(path, whole.left(whole.size() * 2 / 3));
    const CPpmPicture ref = Reference(path);
    CMapBitmap bmp;
    ASSERT_TRUE(bmp.LoadJpeg(path, false));
    ExpectSamePixels(bmp, ref);
    EXPECT_TRUE(Log().contains("JWRN_JPEG_EOF: Premature end of JPEG file\r\n"));
}

TEST_F(MapBitmapJpegTest, SecondPictureReplacesTheFirst)
{
    CMapBitmap bmp;
    ASSERT_TRUE(bmp.LoadJpeg(Jpeg("a.jpg", 30, 20), false));
    const QString b = Jpeg("b.jpg", 13, 27, false, {"-quality", "50"});
    ASSERT_TRUE(bmp.LoadJpeg(b, false));
    ExpectSamePixels(bmp, Reference(b));
    // The same size as the picture before, but grey: channels left over from the colour picture
    // would show up here.
    const QString c = Jpeg("c.jpg", 13, 27, true);
    ASSERT_TRUE(bmp.LoadJpeg(c, false));
    ExpectSamePixels(bmp, Reference(c));
}

TEST_F(MapBitmapJpegTest, FailedDecodeKeepsThePreviousPicture)
{
    const QString good = Jpeg("good.jpg", 21, 14);
    const QByteArray bytes = ReadFileBytes(good);
    // The frame header: FF C0, length, precision, then height and width (big-endian).
    const qsizetype sof = bytes.indexOf(QByteArray("\xFF\xC0", 2));
    ASSERT_GT(sof, 0);
    // Changes the size fields and leaves the compressed data alone. For 65000, which is 0xFDE8,
    // the bytes become FD E8.
    auto withSize = [&](int w, int h) {
        QByteArray b = bytes;
        b[sof + 5] = char(h >> 8);
        b[sof + 6] = char(h);
        b[sof + 7] = char(w >> 8);
        b[sof + 8] = char(w);
        return b;
    };
    QByteArray badMarker = bytes;
    badMarker[sof + 1] = char(0xC3);  // lossless frames are not decoded
    QByteArray twelveBits = bytes;
    twelveBits[sof + 4] = 12;

    // Each picture is broken in its own way and names the log text expected for it. The
    // header-only file ends right after the frame's length field, and the zero width is written
    // over a valid header.
    struct Case
    {
        const char* name;
        QByteArray content;
        const char* logged;
    } cases[] = {
        {"empty.jpg", QByteArray(), "JERR_INPUT_EMPTY: Empty input file"},
        {"notjpeg.jpg", QByteArray(3000, 'x'), "JERR_NO_SOI: Not a JPEG file: starts with 0x78 0x78"},
        {"headeronly.jpg", bytes.left(sof + 4), "JERR_BAD_LENGTH: Bogus marker length"},
        {"zerowidth.jpg", withSize(0, 14), "JERR_EMPTY_IMAGE"},
        {"huge.jpg", withSize(65000, 65000), "JPEG picture of 65000 x 65000 pixels is refused"},
        {"wide.jpg", withSize(65500, 700), "JPEG picture of 65500 x 700 pixels is refused"},
        {"lossless.jpg", badMarker, "JERR_SOF_UNSUPPORTED"},
        {"twelvebits.jpg", twelveBits, "JERR_BAD_PRECISION"},
    };
    CMapBitmap bmp;
    // The bitmap must hold a picture first, or there would be nothing for a failed load to spoil.
    ASSERT_TRUE(bmp.LoadJpeg(good, false));
    const CPpmPicture ref = Reference(good);
    const CBitmapSnapshot before(bmp);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const QString path = Path(QString::fromLatin1(c.name));
        WriteFileBytes(path, c.content);
        // Taken before the load, so that a message from an earlier case cannot satisfy this one.
        const qsizetype logged = Log().size();
        EXPECT_FALSE(bmp.LoadJpeg(path, false));
        EXPECT_TRUE(before.Same(bmp));
        const QByteArray lines = Log().mid(logged);
        EXPECT_TRUE(lines.contains(c.logged)) << lines.toStdString();
        EXPECT_TRUE(lines.contains("Cannot decode JPEG file " + path.toUtf8()));
    }
    ExpectSamePixels(bmp, ref);
    // Files that open but do not decode are reported in the log alone, without a message box.
    EXPECT_TRUE(m_boxes.isEmpty());
}

TEST_F(MapBitmapJpegTest, EncipheredPhotos)
{
    const CCipherKeys keys = TestPhotoKeys();
    ScopedCipherKeys scoped(keys);
    const QString plain = Jpeg("plain.jpg", 64, 40);
    const QByteArray bytes = ReadFileBytes(plain);
    // The picture must be longer than one piece, or an error in carrying the rolling byte over to
    // the next piece would go unseen.
    ASSERT_GT(bytes.size(), 1100);  // the rolling byte runs across the 1024-byte pieces
    const QString path = Path("photo.bin");
    WriteFileBytes(path, EncipherPhoto(bytes, keys));

    CMapBitmap bmp;
    ASSERT_TRUE(bmp.LoadJpeg(path, true));
    ExpectSamePixels(bmp, Reference(plain));
    // Reinstalling the keys resets the photo crypter to the default key; the next load still
    // uses the photo key.
    SetCipherKeys(keys);
    CMapBitmap again;
    EXPECT_TRUE(again.LoadJpeg(path, true));

    // Another photo key deciphers to garbage: no picture, the old one stays.
    CCipherKeys other = keys;
    // One changed bit is enough for another key; the copy leaves the right keys as they were.
    other.photoKey[0] ^= 1;
    const CBitmapSnapshot before(bmp);
    {
        ScopedCipherKeys wrong(other);
        EXPECT_FALSE(bmp.LoadJpeg(path, true));
    }
    EXPECT_TRUE(before.Same(bmp));
    EXPECT_TRUE(m_boxes.isEmpty());
}

TEST_F(MapBitmapJpegTest, UnopenableFilesShowTheMessage)
{
    ScopedCipherKeys scoped(TestPhotoKeys());
    // One byte below the 64 that an enciphered file needs to count as opened.
    const QString short63 = Path("short.bin");
    WriteFileBytes(short63, QByteArray(63, '\x11'));
    const QString missing = Path("missing.jpg");
    CMapBitmap bmp;
    EXPECT_FALSE(bmp.LoadJpeg(short63, true));
    EXPECT_FALSE(bmp.LoadJpeg(missing, false));
    // Both kinds of failure to open show the same text with the path, in the order of the calls.
    EXPECT_EQ(m_boxes, (QStringList{QStringLiteral("Не могу открыть файл ") + short63,
                                    QStringLiteral("Не могу открыть файл ") + missing}));
    EXPECT_EQ(bmp.GetBits(), nullptr);

    // 64 bytes open, but are no picture.
    const QString just64 = Path("just64.bin");
    WriteFileBytes(just64, QByteArray(64, '\x11'));
    EXPECT_FALSE(bmp.LoadJpeg(just64, true));
    // The count stays at 2: with 64 bytes the file passes the opening step and fails in decoding,
    // which shows no box.
    EXPECT_EQ(m_boxes.size(), 2);
}
