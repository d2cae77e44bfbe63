// The demo city drawn whole at the three scales of the map view with our own pixel writers and
// by the painter alone (the canvas's switch): the frames differ in few pixels, no more than the
// bound the start-up probe holds the direct path to.

#include "support/TestSupport.h"

#include "canvas/CanvasProbe.h"
#include "canvas/PixelDifference.h"
#include "canvas/MapCanvas.h"
#include "core/Rc5Crypter.h"
#include "map/MapDb.h"
#include "map/VectorMap.h"
#include "mapcontent/GeoDict.h"
#include "shell/MapController.h"
#include "shell/WorkspaceMap.h"
#include "support/TestKeys.h"
#include "tools/DemoCitySynth.h"

#include <QApplication>
#include <QImage>
#include <QTemporaryDir>

#include <string>

namespace {

class DemoFrameParityTest : public TempDirTest
{
protected:
    void TearDown() override
    {
        CMapCanvas::SetDirectEnabled(true);
        TempDirTest::TearDown();
    }
};

TEST_F(DemoFrameParityTest, DirectAndPainterFramesOfTheDemoCityDifferInFewPixels)
{
    if (!qApp)
    {
        static int argc = 1;
        static char name[] = "test_demoarea";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
    }
    const CCipherKeys keys = SteppedMapKeys(0x31, 7, 0x0BADF00Du, 0x12345678u);
    const DemoCity city = BuildDemoCity(DemoCityParams());
    QString error;
    ASSERT_TRUE(WriteDemoCityArea(city, Path(QStringLiteral(".")), QStringLiteral("demo"), keys, &error)) << qPrintable(error);
    const CRc5Crypter crypter(keys);
    CMapDb db(crypter);
    ASSERT_TRUE(db.Open(Path(QStringLiteral("demo.ndb")), 0));
    VectorMapPtr map = LoadVectorMap(db);
    CGeoDict dict;
    ASSERT_TRUE(dict.Open(Path(QStringLiteral("demo.gdb")), 0, false));
    CMapController ctl(nullptr);
    ctl.OnSize(QSize(960, 600));
    ctl.Initialize(&db, map.get(), &dict, nullptr);
    const int32_t size = city.params.size;
    struct Case
    {
        const char* name;
        float fScale;
    };
    // The whole city, a district with its streets, and a few blocks with their houses.
    const Case cases[] = {{"city", 0}, {"district", 0.012f}, {"street", 0.12f}};
    for (const Case& c : cases)
    {
        if (c.fScale == 0)
            ctl.ShowRect({0, 0, size, size});
        else
            ctl.SetView(QPoint(size * 2 / 5, size * 2 / 5), c.fScale);
        CMapCanvas::SetDirectEnabled(true);
        const QImage direct = ctl.RenderWholeFrame(false);
        CMapCanvas::SetDirectEnabled(false);
        const QImage painter = ctl.RenderWholeFrame(false);
        const CPixelDifference d = DifferingPixels(direct, painter);
        RecordProperty(std::string(c.name) + " differing", int(d.nDiffering));
        EXPECT_LE(d.Share(), c_dMaxDirectPixelShare) << c.name;
        // Both drew the map: most pixels are not the background.
        int64_t nBackground = 0;
        for (int y = 0; y < direct.height(); ++y)
            for (int x = 0; x < direct.width(); ++x)
                nBackground += (direct.pixel(x, y) & 0xFFFFFF) == (CMapController::c_clrBackground & 0xFFFFFF);
        EXPECT_LT(nBackground, int64_t(direct.width()) * direct.height() / 2) << c.name;
    }
}

}  // namespace
