#pragma once
// Stand-in map objects for renderer tests and benchmarks: a codec that parses stored records
// with the map content's codec and binds each as an object that draws a plain shape (its
// polyline, or a square at its position), logs what it drew and when it was asked for a hit,
// and measures distances to its shape's points. It keeps the renderer's tests independent of
// how the real kinds draw.

#include "mapcontent/VisMapState.h"
#include "mapcontent/VisStoredObject.h"

#include "map/VectorMap.h"

#include <QPainter>
#include <QPolygon>

#include <cmath>
#include <limits>
#include <new>
#include <string>
#include <vector>

struct CRenderTestLog
{
    struct CEntry
    {
        int nPass, nLayer, nId;
        bool bDC;
    };
    std::vector<CEntry> draws;
    std::vector<int> hitAsked;  // object ids in the order HitTest asked them
    int nHits = 0;              // hits taken (a tooltip content would hold these objects)
    bool bRecord = true;
};

class CRenderTestObject : public CVisObject
{
public:
    // Objects of this layer name no place, as the stored objects of a layer without names.
    static constexpr uint8_t c_nNamelessLayer = 4;

    CRenderTestObject() = default;
    std::unique_ptr<CVisObject> Clone() const override { return std::unique_ptr<CVisObject>(new CRenderTestObject(*this)); }

    // As the stored kinds do, objects of no grid cell meeting the view draw nothing (areas,
    // towns and metro entrances excepted).
    bool IsOutOfView() const
    {
        return !(m_nFlags & VISFLAG_VISIBLE) && m_nKind != VISOBJ_AREA && m_nKind != VISOBJ_TOWN &&
               m_nKind != VISOBJ_METROENTRY;
    }
    bool Draw(QPainter& g, CVectorMap* pMap, int16_t nPass) override
    {
        if (IsOutOfView())
            return true;
        if (!CheckInput(pMap))
            return false;
        Note(nPass, false);
        if (m_points.empty())
            return true;
        g.setPen(m_bClosed ? QPen(Qt::NoPen) : QPen(Colour(), 0));
        g.setBrush(m_bClosed ? QBrush(Colour()) : QBrush());
        Shape(g);
        return true;
    }
    bool DrawDC(QPainter& dc, CVectorMap* pMap, int16_t nPass) override
    {
        if (IsOutOfView())
            return true;
        if (!CheckInputDC(pMap))
            return false;
        Note(nPass, true);
        if (m_points.empty())
            return true;
        // The layer's tools selected by the renderer, coloured by the object so that the
        // picture shows order and passes.
        QPen pen = dc.pen();
        pen.setColor(Colour().darker(nPass ? 160 : 120));
        dc.setPen(pen);
        // The second pass draws outlines over what the first pass filled.
        if (m_bClosed && nPass == 0)
            dc.setBrush(Colour());
        else
            dc.setBrush(Qt::NoBrush);
        Shape(dc);
        return true;
    }
    void Offset(const QPoint& d) override
    {
        for (QPoint& p : m_points)
            p += d;
    }
    void GetBounds(CVectorMap*, CMapRect& rc) const override
    {
        if (m_points.empty())
        {
            rc = {};
            return;
        }
        const QRect r = QPolygon(QList<QPoint>(m_points.begin(), m_points.end())).boundingRect();
        rc = {r.x(), r.y(), r.width(), r.height()};
    }
    int DistanceTo(const QPoint& pt, int nInside) const override
    {
        double best = std::numeric_limits<int>::max();
        for (const QPoint& p : m_points)
            best = std::min(best, std::hypot(double(p.x() - pt.x()), double(p.y() - pt.y())));
        return best > nInside * 100.0 ? std::numeric_limits<int>::max() : int(best);
    }
    QString GetGeoLocation(const QPoint&, CGeoDict*, const CFoundCloseObjList&) const override
    {
        return m_nLayer == c_nNamelessLayer ? QString() : QStringLiteral("place %1").arg(m_nId);
    }
    bool HitTest(const QPoint& pt, CMapTipContent*) override
    {
        if (m_pLog)
            m_pLog->hitAsked.push_back(m_nId);
        CMapRect rc;
        GetBounds(nullptr, rc);
        const bool bHit = m_bHits && MapRectHoldsPoint({rc.x, rc.y, rc.width + 1, rc.height + 1}, pt);
        if (bHit && m_pLog)
            ++m_pLog->nHits;
        return bHit;
    }
    int GetRecordSize() const override { return 0; }
    void WriteRecord(CMapDb*) const override {}
    int GetPackedSize() const override { return 0; }

    std::vector<QPoint> m_points;
    std::vector<int32_t> m_houses;
    bool m_bClosed = false;
    bool m_bHits = true;
    CRenderTestLog* m_pLog = nullptr;

private:
    CRenderTestObject(const CRenderTestObject&) = default;
    QColor Colour() const
    {
        const uint32_t h = uint32_t(m_nId) * 2654435761u ^ uint32_t(m_nLayer) * 40503u;
        return QColor(int(64 + (h & 0x7F)), int(64 + ((h >> 8) & 0x7F)), int(64 + ((h >> 16) & 0x7F)));
    }
    void Note(int16_t nPass, bool bDC)
    {
        if (m_pLog && m_pLog->bRecord)
            m_pLog->draws.push_back({nPass, m_nLayer, m_nId, bDC});
    }
    void Shape(QPainter& g) const
    {
        const QPolygon poly(QList<QPoint>(m_points.begin(), m_points.end()));
        if (m_bClosed)
            g.drawPolygon(poly);
        else
            g.drawPolyline(poly);
    }
};

class CRenderTestCodec : public IVisObjectCodec
{
public:
    explicit CRenderTestCodec(CRenderTestLog* pLog = nullptr) : m_pLog(pLog) {}

    CVisObject* BindRecord(const uint8_t* p, size_t nLeft, size_t& nSize, std::pmr::memory_resource& arena) override
    {
        auto stored = m_parser.CopyRecord(p, nLeft, nSize);
        void* mem = arena.allocate(sizeof(CRenderTestObject), alignof(CRenderTestObject));
        auto* o = new (mem) CRenderTestObject();
        Fill(*o, *stored);
        return o;
    }
    std::unique_ptr<CVisObject> CopyRecord(const uint8_t* p, size_t nLeft, size_t& nSize) override
    {
        auto stored = m_parser.CopyRecord(p, nLeft, nSize);
        auto o = std::make_unique<CRenderTestObject>();
        Fill(*o, *stored);
        return o;
    }
    std::unique_ptr<CVisObject> BindOldRecord(const uint8_t* p, size_t nLeft, size_t& nSize,
                                              const std::vector<CVisObjVerInfo>& v) override
    {
        auto stored = m_parser.BindOldRecord(p, nLeft, nSize, v);
        auto o = std::make_unique<CRenderTestObject>();
        Fill(*o, *stored);
        return o;
    }
    int SetMarkerScale(float) override { return 0; }
    void SetPointMarkerRadius(int nRadius) override { m_nPointMarkerRadius = nRadius; }
    int GetHouseCount(const CVisObject& o) const override
    {
        return int(static_cast<const CRenderTestObject&>(o).m_houses.size());
    }
    bool HasHouse(const CVisObject& o, int32_t id) const override
    {
        const auto& h = static_cast<const CRenderTestObject&>(o).m_houses;
        return std::find(h.begin(), h.end(), id) != h.end();
    }

    CRenderTestLog* m_pLog;
    int m_nPointMarkerRadius = 200;
    // The half side of the square drawn for objects without a line.
    int m_nHalf = 300;

private:
    void Fill(CRenderTestObject& o, const CVisObject& s)
    {
        o.m_nKind = s.m_nKind;
        o.m_nFlags = s.m_nFlags;
        o.m_nId = s.m_nId;
        o.m_nGeoId = s.m_nGeoId;
        o.m_nLayer = s.m_nLayer;
        o.m_pLog = m_pLog;
        auto square = [&](int x, int y) {
            o.m_points = {{x - m_nHalf, y - m_nHalf}, {x + m_nHalf, y - m_nHalf}, {x + m_nHalf, y + m_nHalf}, {x - m_nHalf, y + m_nHalf}};
            o.m_bClosed = true;
        };
        if (auto* pl = dynamic_cast<const CVisPolyline*>(&s))
        {
            for (int i = 0; i < pl->m_nPoints; ++i)
                o.m_points.push_back(pl->GetPoint(i));
            o.m_bClosed = s.m_nKind == VISOBJ_AREA || (pl->m_nFillFlags & CVisPolyline::VISPOLY_FILL);
        }
        else if (auto* t = dynamic_cast<const CVisText*>(&s))
            square(t->m_ptPos[0], t->m_ptPos[1]);
        else if (auto* c = dynamic_cast<const CVisCnrPoint*>(&s))
            square(c->m_ptPos[0], c->m_ptPos[1]);
        else if (auto* m = dynamic_cast<const CVisMetroEntry*>(&s))
            square(m->m_ptPos[0], m->m_ptPos[1]);
        else if (auto* r = dynamic_cast<const CVisRailwayStat*>(&s))
            square(r->m_ptPos[0], r->m_ptPos[1]);
        else if (auto* b = dynamic_cast<const CVisBuilding*>(&s))
        {
            square(b->m_ptOrigin[0], b->m_ptOrigin[1]);
            for (int i = 0; i < b->m_nNumbers; ++i)
                o.m_houses.push_back(b->GetHouseId(i));
        }
        else if (auto* n = dynamic_cast<const CVisStreetName*>(&s))
        {
            o.m_points = {{n->m_rcBounds[0], n->m_rcBounds[1]},
                          {n->m_rcBounds[0] + n->m_rcBounds[2], n->m_rcBounds[1] + n->m_rcBounds[3]}};
        }
    }

    CVisMapState m_parser;
};
