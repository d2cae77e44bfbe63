/*
 * Checks point differences, rectangle sizes that keep their sign, copying and zero defaults.
 */
#include "core/F2DPoint.h"

#include <gtest/gtest.h>

TEST(F2DPoint, OffsetLengthAndSignedRectSizes)
{
    CF2DPoint p(1, 1);
    // The difference between (1, 1) and (4, 5) is 3 by 4, hence length 5.
    EXPECT_DOUBLE_EQ(p.Offset(4, 5).Length(), 5.0);
    EXPECT_EQ(p, CF2DPoint(1, 1));  // Offset returns a new point

    CF2DRect r(3, 4, 1, 1);
    EXPECT_DOUBLE_EQ(r.Width(), -2);
    EXPECT_DOUBLE_EQ(r.Height(), -3);
    CF2DRect copy;
    copy = r;
    EXPECT_EQ(copy.first, CF2DPoint(3, 4));
    EXPECT_EQ(CF2DRect().second, CF2DPoint());
    EXPECT_EQ(CF3DPoint(), CF3DPoint(0, 0, 0));
}
