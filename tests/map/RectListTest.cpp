/*
 * Checks that subtracting rectangles from a CRectList leaves exactly the cells outside the cuts,
 * each covered once. Sizes passed to the list are distances between inclusive corners, so a width
 * of 10 spans 11 columns. Fixed cases pin down full, missing and extreme cuts, while random cuts
 * are compared with a plain grid of counters that Coverage fills from the list.
 */
#include "map/RectList.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <vector>

namespace {

constexpr int c_size = 40;

// Cell coverage counts of a list inside the test grid; a cell counted twice is an overlap.
std::vector<int> Coverage(const CRectList& list)
{
    // One counter per cell, row by row. Cells outside the grid are skipped, so lists may reach
    // past it.
    std::vector<int> grid(c_size * c_size, 0);
    for (const QRect& r : list)
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                if (x >= 0 && x < c_size && y >= 0 && y < c_size)
                    ++grid[y * c_size + x];
    return grid;
}

}  // namespace

TEST(RectList, WholeAndDisjointSubtraction)
{
    CRectList list(0, 0, 10, 10);
    ASSERT_EQ(list.GetSize(), 1);
    EXPECT_EQ(list.GetAt(0), QRect(QPoint(0, 0), QPoint(10, 10)));  // inclusive corners

    CRectList disjoint(0, 0, 10, 10);
    disjoint.SubtractRect(20, 20, 5, 5);
    ASSERT_EQ(disjoint.GetSize(), 1);
    EXPECT_EQ(disjoint.GetAt(0), list.GetAt(0));

    list.SubtractRect(-5, -5, 30, 30);
    EXPECT_TRUE(list.IsEmpty());

    CRectList exact(0, 0, 10, 10);
    exact.SubtractRect(0, 0, 10, 10);
    EXPECT_TRUE(exact.IsEmpty());
}

TEST(RectList, IsValidRect)
{
    EXPECT_TRUE(CRectList::IsValidRect(QRect(QPoint(3, 3), QPoint(3, 3))));  // one cell
    EXPECT_FALSE(CRectList::IsValidRect(QRect(QPoint(3, 3), QPoint(2, 3))));
    EXPECT_FALSE(CRectList::IsValidRect(QRect(QPoint(3, 3), QPoint(3, 2))));
}

TEST(RectList, SubtractionMatchesBruteForceGrid)
{
    // The fixed seed repeats the same rounds on each run.
    std::mt19937 rng(1234);
    std::uniform_int_distribution<int> pos(-5, c_size + 5), size(0, 15);
    for (int round = 0; round < 300; ++round) {
        // Halving -5 to 45 gives starts from -2 to 22, and sizes run from 10 to 25, so some lists
        // cross the grid's edges.
        const int x0 = pos(rng) / 2, y0 = pos(rng) / 2;
        CRectList list(x0, y0, size(rng) + 10, size(rng) + 10);
        std::vector<int> expected = Coverage(list);
        for (int cut = 0; cut < 6; ++cut) {
            const int x = pos(rng), y = pos(rng), w = size(rng), h = size(rng);
            list.SubtractRect(x, y, w, h);
            // Both ends are included, so a cut of size 0 still clears one cell.
            for (int cy = y; cy <= y + h; ++cy)
                for (int cx = x; cx <= x + w; ++cx)
                    if (cx >= 0 && cx < c_size && cy >= 0 && cy < c_size)
                        expected[cy * c_size + cx] = 0;
            // The expected counts are 0 or 1, so an overlap between pieces fails here as well as a
            // wrong cell.
            ASSERT_EQ(Coverage(list), expected) << "round " << round << " cut " << cut;
            for (const QRect& r : list)
                ASSERT_TRUE(CRectList::IsValidRect(r));
        }
    }
}

TEST(RectList, EdgesAtTheLimitsOfIntDoNotWrap)
{
    // The cut starts at the list's own left edge. A piece to its left would end at INT_MIN - 1,
    // which int cannot hold.
    CRectList list(INT_MIN, 0, 10, 10);
    list.Subtract(QRect(QPoint(INT_MIN, 0), QPoint(INT_MIN + 4, 10)));
    ASSERT_EQ(list.GetSize(), 1);
    EXPECT_EQ(list.GetAt(0), QRect(QPoint(INT_MIN + 5, 0), QPoint(INT_MIN + 10, 10)));

    // The same at the other end: the cut reaches INT_MAX, and a piece below it would have to start
    // one past that.
    CRectList top(0, INT_MAX - 10, 10, 10);
    top.Subtract(QRect(QPoint(0, INT_MAX - 3), QPoint(10, INT_MAX)));
    ASSERT_EQ(top.GetSize(), 1);
    EXPECT_EQ(top.GetAt(0), QRect(QPoint(0, INT_MAX - 10), QPoint(10, INT_MAX - 4)));
}
