// An offscreen frame of a synthetic map with every line and area kind and texts, drawn in the
// renderer's order: what it shows, a reference picture of our own compared with a tolerance,
// and a frame that stops part-way when the stop test says so and resumes to the same picture.

#include "MapContentFixture.h"

#include <gtest/gtest.h>

namespace {

using Pts = std::vector<std::array<int32_t, 2>>;

constexpr int c_nSize = 400;
constexpr float c_fScale = 0.4f;  // 1000 x 1000 map units

SynthObject Obj(uint8_t kind, uint8_t layer, Pts pts, uint8_t fill = 0)
{
    SynthObject o = PolyObject(kind, std::move(pts), fill);
    o.layer = layer;
    return o;
}

std::vector<SynthObject> FrameObjects()
{
    std::vector<SynthObject> out;
    // A district outline of type 20, interrupted after its third point.
    SynthObject area = Obj(VISOBJ_AREA, 1, {{50, 50}, {500, 50}, {950, 50}, {950, 500}, {500, 500}, {50, 500}},
                           CVisPolyline::VISPOLY_FILL);
    area.geoId = 41;
    area.geoType = 20;
    area.breaks = {3, -1, -1, -1, -1};
    out.push_back(area);
    // A filled and outlined block, and a plain line with a curve.
    out.push_back(Obj(VISOBJ_POLYLINE, 2, {{100, 600}, {300, 600}, {300, 800}, {100, 800}},
                      CVisPolyline::VISPOLY_FILL | CVisPolyline::VISPOLY_OUTLINE));
    SynthObject curve = Obj(VISOBJ_POLYLINE, 2, {{100, 900}, {250, 990}, {400, 810}, {550, 900}, {700, 900}});
    curve.types = {0, 3, 3, 3, 1};
    out.push_back(curve);
    // A town with its name.
    SynthObject town = Obj(VISOBJ_TOWN, 3, {{600, 600}, {900, 600}, {900, 850}, {600, 850}}, CVisPolyline::VISPOLY_FILL);
    town.geoId = 5;
    town.name = "Town";
    town.labelPt = {620, 830};
    town.labelScale = 0.1f;
    out.push_back(town);
    // Borders by pen: a wide pen under a pattern, and a single pen.
    SynthObject border = Obj(VISOBJ_BORDER, 9, {{50, 300}, {950, 300}});
    border.pen = 20;
    out.push_back(border);
    SynthObject border2 = Obj(VISOBJ_BORDER, 9, {{700, 100}, {700, 450}});
    border2.pen = 32;
    out.push_back(border2);
    // Roads.
    SynthObject road = Obj(VISOBJ_LINEROAD, 13, {{50, 200}, {950, 150}});
    road.pen = 6;
    out.push_back(road);
    // Texts (layer 24 draws the GDI+ way).
    SynthObject text = TextObject(u"Orvo", {150, 450, 450, 450, 450, 380, 150, 380}, 24, 0);
    text.pos = {150, 450};
    out.push_back(text);
    SynthObject turned = TextObject(u"Map", {760, 320, 760, 600, 880, 600, 880, 320}, 24, 0);
    turned.pos = {760, 320};
    turned.angle = float(M_PI / 2);
    out.push_back(turned);
    return out;
}

class MapFrameTest : public MapContentTest
{
protected:
    void SetUp() override
    {
        MapContentTest::SetUp();
        // Plain colours for the layers drawn here (GDI colours are COLORREF, blue high).
        m_layers[2].gdiPen = 0x000000A0u;   // dark red outlines
        m_layers[2].gdiBrush = 0x0080D0F0u; // sand fill
        m_layers[3].gdiPen = 0x00000000u;
        m_layers[3].gdiBrush = 0x00D0D0D0u;
        m_layers[13].gdiPen = 0x00008000u;
        m_layers[24].fill = 0xFF103080u;
        m_layers[1].gdiPen = 0x00000000u;  // replaced by the layer's own colour when read
        m_layers[0].fill = 0xFF000000u;
        OpenMapWithFonts();
    }

    void OpenMapWithFonts()
    {
        OpenMap(FrameObjects(), 0, {0, 0, 1000, 1000});
        ASSERT_EQ(m_pMap->m_pFonts->GetSize(0), 120);
        m_pMap->m_fScale = c_fScale;
        m_labelFont = QFont(QStringLiteral("DejaVu Sans"));
        m_labelFont.setPixelSize(14);
    }

    // A frame in slices of the stop test's budget (0: at once); the slices it took.
    int DrawFrame(QImage& image, int nBudget, CFrameCursor* pFirstStop = nullptr)
    {
        image = WhiteImage(c_nSize, c_nSize);
        QPainter painter(&image);
        painter.setTransform(MapTransform(c_fScale, QPoint(0, 0), c_nSize));
        CFrameCursor cursor;
        int nSlices = 0;
        int64_t now = 1000;
        m_pMap->m_drawStop.m_clock = [&now] { return now++; };
        for (;;)
        {
            ++nSlices;
            m_pMap->m_drawStop.StartSlice(nBudget);
            if (DrawMapFrame(*m_pMap, painter, cursor, m_labelFont))
                break;
            if (nSlices == 1 && pFirstStop)
                *pFirstStop = cursor;
            if (nSlices > 1000)
                break;
        }
        m_pMap->m_drawStop.StartSlice(0);
        return nSlices;
    }

    QRgb At(const QImage& image, int x, int y) const
    {
        return image.pixel(int(x * c_fScale), c_nSize - 1 - int(y * c_fScale));
    }
    // Any pixel within two of the map point's that has the colour.
    bool Shows(const QImage& image, int x, int y, QColor c, int nTolerance = 40) const
    {
        const int px = int(x * c_fScale), py = c_nSize - 1 - int(y * c_fScale);
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx)
                if (image.rect().contains(px + dx, py + dy) && Near(image.pixel(px + dx, py + dy), c, nTolerance))
                    return true;
        return false;
    }
    int Ink(const QImage& image, int x0, int y0, int x1, int y1) const
    {
        int n = 0;
        for (int y = c_nSize - int(y1 * c_fScale); y < c_nSize - int(y0 * c_fScale); ++y)
            for (int x = int(x0 * c_fScale); x < int(x1 * c_fScale); ++x)
                n += qGray(image.pixel(x, y)) < 160;
        return n;
    }

    QFont m_labelFont;
};

}  // namespace

TEST_F(MapFrameTest, FrameShowsLinesBordersRoadsAreasTownsAndTexts)
{
    QImage image;
    EXPECT_EQ(DrawFrame(image, 0), 1);
    const QColor black(0, 0, 0), red(255, 0, 0), blue(0, 0, 255), sand(0xF0, 0xD0, 0x80), darkRed(0xA0, 0, 0),
        green(0, 0x80, 0), grey(0xD0, 0xD0, 0xD0), white(255, 255, 255);
    const QColor area = m_pMap->m_layers[1]->m_gdiPen.color();
    // The broken outline: the edges before the break and the closing edge, not those after.
    EXPECT_TRUE(Shows(image, 275, 50, area));
    EXPECT_TRUE(Shows(image, 50, 400, area));
    EXPECT_TRUE(Shows(image, 275, 500, area));
    EXPECT_FALSE(Shows(image, 950, 420, area));
    EXPECT_FALSE(Shows(image, 725, 500, area));
    // The block: sand inside a dark red outline; the curved line in the layer's pen.
    EXPECT_TRUE(Near(At(image, 200, 700), sand, 8));
    EXPECT_TRUE(Shows(image, 200, 600, darkRed));
    EXPECT_TRUE(Shows(image, 700, 900, darkRed));
    EXPECT_TRUE(Shows(image, 100, 900, darkRed));
    // The town: grey with its name near the label point.
    EXPECT_TRUE(Near(At(image, 850, 650), grey, 8));
    EXPECT_GT(Ink(image, 620, 760, 800, 830), 20);
    // The border: a blue pattern over a wide red pen; the other border in special pen 32.
    EXPECT_TRUE(Shows(image, 400, 300, blue));
    EXPECT_TRUE(Shows(image, 400, 300, red));
    EXPECT_TRUE(Shows(image, 700, 200, m_pMap->m_gdiPens[32]->color()));
    // The road in its layer's GDI pen.
    EXPECT_TRUE(Shows(image, 500, 175, green));
    // The texts: ink below the anchor of the flat one, right of the turned one's (it reads
    // upwards).
    EXPECT_GT(Ink(image, 150, 380, 450, 450), 40);
    EXPECT_GT(Ink(image, 760, 320, 880, 600), 40);
    EXPECT_EQ(Ink(image, 640, 460, 755, 600), 0);
    EXPECT_TRUE(Near(At(image, 30, 950), white, 0));

    // Against our own reference picture.
    ExpectLikeReference(image, QStringLiteral("frame.png"));
}

TEST_F(MapFrameTest, FrameStopsPartWayAndResumesWhereItStopped)
{
    QImage whole;
    ASSERT_EQ(DrawFrame(whole, 0), 1);
    // A budget of a few stop tests: the frame stops after some objects and goes on in the
    // next slices to the same picture.
    QImage sliced;
    CFrameCursor firstStop;
    const int nSlices = DrawFrame(sliced, 3, &firstStop);
    EXPECT_GT(nSlices, 2);
    EXPECT_GT(firstStop.nObjectsDrawn, 0);
    EXPECT_LT(firstStop.nObjectsDrawn, int(FrameObjects().size()));
    EXPECT_LT(DiffImages(sliced, whole, 2, false).Share(), 0.0001);

    // Pending input stops it before the next object that tests; it waits until the input
    // has been taken.
    QImage image = WhiteImage(c_nSize, c_nSize);
    QPainter painter(&image);
    painter.setTransform(MapTransform(c_fScale, QPoint(0, 0), c_nSize));
    CFrameCursor cursor;
    m_pMap->m_drawStop.NoteInput(CDrawStopTest::msgMouseWheel, QPoint());
    EXPECT_FALSE(DrawMapFrame(*m_pMap, painter, cursor, m_labelFont));
    const CFrameCursor stopped = cursor;
    EXPECT_FALSE(DrawMapFrame(*m_pMap, painter, cursor, m_labelFont));
    EXPECT_EQ(cursor.nLayer, stopped.nLayer);
    EXPECT_EQ(cursor.nIndex, stopped.nIndex);
    m_pMap->m_drawStop.ClearInput();
    EXPECT_TRUE(DrawMapFrame(*m_pMap, painter, cursor, m_labelFont));
    painter.end();
    EXPECT_LT(DiffImages(image, whole, 2, false).Share(), 0.0001);

    // While the map moves only the moving layers draw: the road (13), nothing else.
    m_pMap->m_bFastMode = 1;
    QImage moving;
    DrawFrame(moving, 0);
    m_pMap->m_bFastMode = 0;
    EXPECT_TRUE(Shows(moving, 500, 175, QColor(0, 0x80, 0)));
    EXPECT_TRUE(Near(At(moving, 200, 700), Qt::white, 0));
    EXPECT_EQ(Ink(moving, 150, 380, 450, 450), 0);
}
