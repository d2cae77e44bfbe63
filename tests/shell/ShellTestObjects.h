#pragma once
// Stand-in map objects for the shell's view tests: a vehicle that is a square of map units
// and a callout with nothing of its own, each doing nothing beyond what a test adds.

#include "map/MapOverlayObjects.h"
#include "map/VectorMap.h"

#include <QPoint>
#include <QRect>

class CSquareTestRover : public CVisGpsObject
{
public:
    explicit CSquareTestRover(QRect rc) : m_rc(rc) { m_nFlags = VISFLAG_VISIBLE; }
    void Offset(const QPoint&) override {}
    void GetBounds(CVectorMap*, CMapRect& rc) const override { rc = {m_rc.x(), m_rc.y(), m_rc.width(), m_rc.height()}; }
    int DistanceTo(const QPoint&, int) const override { return 0; }
    int GetRecordSize() const override { return 0; }
    void WriteRecord(CMapDb*) const override {}
    int GetPackedSize() const override { return 0; }

    QRect m_rc;
};

class CStubCallout : public CVisCalloutBase
{
public:
    std::unique_ptr<CVisObject> Clone() const override { return nullptr; }
    bool TrackMouse(const QPoint&) override { return false; }
    void UpdateLayout(const CMapViewport&) override {}
    void Offset(const QPoint&) override {}
    void GetBounds(CVectorMap*, CMapRect& rc) const override { rc = {}; }
    int DistanceTo(const QPoint&, int) const override { return 0; }
    int GetRecordSize() const override { return 0; }
    void WriteRecord(CMapDb*) const override {}
    int GetPackedSize() const override { return 0; }
};
