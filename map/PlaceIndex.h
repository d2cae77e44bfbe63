#pragma once
// The objects of one map group that the nearest-place search weighs, kept once a search has
// read the group's block: every later search near the group measures only the objects close
// to its point instead of binding the whole block and measuring all of them again. A vehicle's
// month of stops asks the same groups hundreds of times.
//
// The objects are clones (the block need not stay mapped) in the group's order, each with the
// box its DistanceTo measures within, filed in a grid of cells. A search widens a circle
// around its point until the circle holds enough of the nearest objects, so its answer is the
// one a walk over all of them in order gives. A search marks the entries it looks at: it runs
// on the thread that owns the map, as the groups' loads do.

#include "map/VisObject.h"

#include <QPoint>
#include <cstdint>
#include <memory>
#include <vector>

class CPlaceIndex
{
public:
    // The searched ones of the group's objects, in their order.
    CPlaceIndex(const std::vector<CVisObject*>& objects, const IVisObjectCodec& codec);
    CPlaceIndex(const CPlaceIndex&) = delete;
    CPlaceIndex& operator=(const CPlaceIndex&) = delete;

    // Whether the search weighs the object: one with a geo id, or a building with house numbers.
    static bool IsSearched(const CVisObject& object, const IVisObjectCodec& codec);
    // Whether the object is a district (an area or a town): it names the place of the points
    // it holds.
    static bool IsDistrict(const CVisObject& object);
    // The object's distance from pt as the search weighs it (DistanceTo with the reach). A
    // district that does not hold pt is beyond any reach: the point is not in it, and along a
    // border it would be as near as the border itself.
    static int SearchDistance(const CVisObject& object, const QPoint& pt, int nReach);
    // Adds a clone of the object at distance nDistance to the list sorted by distance: after
    // those at the same distance, the list held to nMax entries.
    static void AddFound(CFoundCloseObjList& found, int nDistance, const CVisObject& object, int nMax);

    // What AddFound over every kept object within nReach of pt, in order, leaves in found
    // (at most nMax entries); true when one lies within nReach.
    bool AddNearest(const QPoint& pt, int nReach, int nMax, CFoundCloseObjList& found);

private:
    struct CEntry
    {
        std::unique_ptr<CVisObject> pObject;
        CDistanceBox box;
        bool bBox = false;        // false: the kind gives no box, it is measured every time
        uint32_t nSeen = 0;       // the sweep that last looked at it
        uint32_t nMeasured = 0;   // the search that last measured it, nDistance its answer
        int nDistance = 0;
    };

    // Calls fn(entry index) once for each entry whose box lies nearer than dRadius to pt, then
    // for each entry without a box; false when fn stopped it by returning false.
    template <class Fn> bool Sweep(const QPoint& pt, double dRadius, Fn fn);
    // The grid column and row of a coordinate, those beyond the grid in its edge cells.
    int Col(double x) const;
    int Row(double y) const;
    // The entry's distance from pt, measured once per search.
    int Measure(CEntry& e, const QPoint& pt, int nReach, uint32_t nSearch);
    uint32_t NextStamp();

    std::vector<CEntry> m_entries;
    std::vector<uint32_t> m_unboxed;
    // The grid over the boxes: m_nCols x m_nRows cells from (m_x0, m_y0), the entries of cell
    // c at m_cellItems[m_cellStarts[c] .. m_cellStarts[c + 1]).
    int m_nCols = 0, m_nRows = 0;
    double m_x0 = 0, m_y0 = 0, m_cellW = 1, m_cellH = 1;
    std::vector<uint32_t> m_cellStarts, m_cellItems;
    uint32_t m_nStamp = 0;
    std::vector<uint32_t> m_near;  // scratch of AddNearest
};
