// The nearest-place search's kept objects of one group (CPlaceIndex) against the walk over all
// of them that they stand for.

#include "map/PlaceIndex.h"
#include "mapcontent/VisMapState.h"
#include "mapcontent/VisStoredObject.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

std::unique_ptr<CVisObject> PointAt(const QPoint& pt, int32_t nId, int32_t nGeoId)
{
    auto p = std::make_unique<CVisMetroEntry>();
    p->m_ptPos[0] = pt.x();
    p->m_ptPos[1] = pt.y();
    p->m_nId = nId;
    p->m_nGeoId = nGeoId;
    return p;
}

CFoundCloseObjList Copy(const CFoundCloseObjList& list)
{
    CFoundCloseObjList out;
    for (const CFoundCloseObj& f : list)
        out.push_back({f.nDistance, f.pObject->Clone()});
    return out;
}

void ExpectSame(const CFoundCloseObjList& a, const CFoundCloseObjList& b, int nCase)
{
    ASSERT_EQ(a.size(), b.size()) << "case " << nCase;
    for (size_t i = 0; i < a.size(); ++i)
    {
        EXPECT_EQ(a[i].nDistance, b[i].nDistance) << "case " << nCase << " entry " << i;
        EXPECT_EQ(a[i].pObject->m_nId, b[i].pObject->m_nId) << "case " << nCase << " entry " << i;
    }
}

// Objects at the distances where the search's circles end (2000, 8000, 32000 and the reach of
// 50000), one either side and beyond the reach; twins at equal distances; some without a geo
// id, which the search does not weigh. The list handed in (what earlier groups left) is empty,
// part full or full, its last entry at such a distance too: into a full list only an object
// nearer than its last gets.
TEST(PlaceIndexTest, GivesWhatTheWalkOverEveryObjectGives)
{
    constexpr int nReach = 50000, nMax = 10;
    const std::vector<int> distances = {0,     1,     1999,  2000,  2001,  2002,  7999,  8000,  8001,  8002,
                                        29998, 29999, 30000, 30001, 31999, 32000, 32002, 49999, 50000, 50001,
                                        50002, 50003, 90000};
    const CVisMapState codec;
    uint32_t seed = 99;
    const auto next = [&seed](size_t n) {
        seed = seed * 1103515245u + 12345u;
        return size_t((seed >> 8) % n);
    };
    const QPoint pt(100000, 200000);
    int nAnswered = 0, nFullHanded = 0;
    for (int nCase = 0; nCase < 400; ++nCase)
    {
        std::vector<std::unique_ptr<CVisObject>> owned;
        std::vector<CVisObject*> objects;
        const int n = 1 + int(next(40));
        for (int i = 0; i < n; ++i)
        {
            // Along an axis the distance is exact.
            const int d = distances[next(distances.size())];
            const QPoint offsets[4] = {{d, 0}, {-d, 0}, {0, d}, {0, -d}};
            owned.push_back(PointAt(pt + offsets[next(4)], i + 1, next(5) ? 7 : 0));
            objects.push_back(owned.back().get());
        }
        CFoundCloseObjList handed;
        const int nHanded = int(next(3)) * 5;
        int nLast = distances[next(distances.size())];
        while (nLast > nReach)
            nLast = distances[next(distances.size())];
        for (int k = 0; k < nHanded; ++k)
            handed.push_back({nLast * (k + 1) / nHanded, PointAt(pt, 1000 + k, 3)});
        nFullHanded += nHanded == nMax;

        CFoundCloseObjList walked = Copy(handed);
        bool bWalked = false;
        for (const CVisObject* p : objects)
        {
            if (!CPlaceIndex::IsSearched(*p, codec))
                continue;
            const int d = p->DistanceTo(pt, nReach);
            if (d > nReach)
                continue;
            bWalked = true;
            CPlaceIndex::AddFound(walked, d, *p, nMax);
        }
        nAnswered += bWalked;

        CPlaceIndex index(objects, codec);
        // The first search and one more over the kept objects.
        for (int nRound = 0; nRound < 2; ++nRound)
        {
            CFoundCloseObjList kept = Copy(handed);
            EXPECT_EQ(index.AddNearest(pt, nReach, nMax, kept), bWalked) << "case " << nCase;
            ExpectSame(kept, walked, nCase);
        }
    }
    EXPECT_GT(nAnswered, 100);
    EXPECT_GT(nFullHanded, 100);
}

}  // namespace
