// The map model and the tracking database's control areas share one map rectangle, so a file
// may use both.
#include "map/VisObject.h"
#include "trackdb/GpsCtrlPt.h"

#include <gtest/gtest.h>

TEST(MapRect, ControlAreaBoundsAreMapRectangles)
{
    CGpsCtrlArea area;
    area.m_rcMapBounds = CMapRect{10, 20, 30, 40};
    EXPECT_TRUE(area.m_rcMapBounds.Intersects(CMapRect{39, 59, 5, 5}));
    EXPECT_FALSE(area.m_rcMapBounds.Intersects(CMapRect{40, 20, 5, 5}));
}
