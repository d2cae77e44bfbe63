#pragma once
// Pieces shared by the tracking-database tests: a byte writer for stored records (written from
// the record tables, not by the code under test), reading and writing through the archive, and
// fakes of the database, the map overlays and the geocoder.

#include "core/QelArchive.h"
#include "history/GpsNodeDb.h"
#include "trackdb/ControlOverlays.h"
#include "trackdb/GpsControlDb.h"
#include "trackdb/GpsCtrlPtSet.h"
#include "history/InetGeocoder.h"

#include "support/TestApp.h"

#ifndef ORVO_TEST_WITHOUT_WIDGETS
#include <QApplication>
#endif
#include <QByteArray>
#include <QCoreApplication>
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

// The application of the test executable: a QCoreApplication in the tests of the layers below
// ui/, a QApplication where the panels that use these pieces are tested.
inline void EnsureTrackdbTestApp()
{
#ifdef ORVO_TEST_WITHOUT_WIDGETS
    EnsureTestApp<QCoreApplication>("test_trackdb");
#else
    EnsureTestApp<QApplication>("test_tree");
#endif
}

// Little-endian writer of stored records.
class CBytes
{
public:
    CBytes& U32(uint32_t v) { return Raw(&v, 4); }
    CBytes& I32(int32_t v) { return Raw(&v, 4); }
    CBytes& F32(float v) { return Raw(&v, 4); }
    CBytes& F64(double v) { return Raw(&v, 8); }
    CBytes& U8(uint8_t v) { m_b.append(char(v)); return *this; }
    CBytes& Bytes(const QByteArray& b) { m_b.append(b); return *this; }
    // A stored string (one-byte length below 255) over Windows-1251 bytes.
    CBytes& Str(const QByteArray& cp1251)
    {
        if (cp1251.size() < 255)
            U8(uint8_t(cp1251.size()));
        else
        {
            U8(0xFF);
            const uint16_t n = uint16_t(cp1251.size());
            Raw(&n, 2);
        }
        return Bytes(cp1251);
    }
    CBytes& Text(const char* ascii) { return Str(QByteArray(ascii)); }
    // A u32 length, then the inner bytes.
    CBytes& Block(const CBytes& inner) { U32(uint32_t(inner.m_b.size())); return Bytes(inner.m_b); }
    const QByteArray& Data() const { return m_b; }

private:
    CBytes& Raw(const void* p, int n) { m_b.append(static_cast<const char*>(p), n); return *this; }
    QByteArray m_b;
};

// Windows-1251 bytes of a few Cyrillic names.
inline QByteArray Cp1251Ivan() { return QByteArray("\xC8\xE2\xE0\xED"); }         // "Иван"
inline QByteArray Cp1251Parol() { return QByteArray("\xEF\xE0\xF0\xEE\xEB\xFC"); }  // "пароль"

template <typename T> QByteArray Store(T& obj)
{
    CQelMemFile file(1024);
    {
        CQelArchive ar(&file, CQelArchive::store);
        if constexpr (requires { obj.Serialize(ar, nullptr, true); })
            obj.Serialize(ar, nullptr, true);
        else
            obj.Serialize(ar);
        ar.Close();
    }
    return file.GetData();
}

template <typename T> void Load(T& obj, const QByteArray& bytes)
{
    CQelMemFile file(bytes, 0);
    CQelArchive ar(&file, CQelArchive::load);
    if constexpr (requires { obj.Serialize(ar, nullptr, true); })
        obj.Serialize(ar, nullptr, true);
    else
        obj.Serialize(ar);
}

// The packed coordinate of the data files: whole degrees times 1,000,000 plus minutes times
// 10,000.
inline int32_t PackCoordinate(double deg)
{
    const double whole = std::trunc(deg);
    return int32_t(whole) * 1000000 + int32_t(std::lround((deg - whole) * 60.0 * 10000.0));
}

// Control-point sets of a database.
class CFakeControlDb : public IGpsControlDb
{
public:
    int GetCtrlPtSetCount() const override { return int(m_aSets.size()); }
    CGpsCtrlPtSet* GetCtrlPtSet(int i) const override { return m_aSets[size_t(i)].get(); }
    CGpsCtrlPt* FindCtrlPt(int32_t nId) const override
    {
        for (const auto& pSet : m_aSets)
            for (const auto& pChild : pSet->m_aChildren)
                if (pChild->m_nKind == GPSNODE_CTRLPT && pChild->m_nID == nId)
                    return static_cast<CGpsCtrlPt*>(pChild.get());
        return nullptr;
    }
    CGpsCtrlPtSet* AddSet()
    {
        m_aSets.push_back(std::make_unique<CGpsCtrlPtSet>());
        return m_aSets.back().get();
    }

    std::vector<std::unique_ptr<CGpsCtrlPtSet>> m_aSets;
};

struct CFakeVisObject : IRouteVisObject
{
    void SetNode(CGpsNode* pNode) override { m_pNode = pNode; }
    void SetShown(int32_t n) override { m_nShown = n; }
    void ClearDrawn() override { m_bDrawn = false; }
    void AddCtrlPtObject(IControlVisObject* p) override { m_aCtrlPts.push_back(p); }

    int m_nKind = 0;  // 5 point, 7 area, 16 route
    QPoint m_ptMap;
    CGpsNode* m_pNode = nullptr;
    int32_t m_nShown = -1;
    bool m_bDrawn = true;
    std::vector<IControlVisObject*> m_aCtrlPts;
};

class CFakeOverlays : public IControlOverlays
{
public:
    std::unique_ptr<IControlVisObject> NewCtrlPtObject(const QPoint& ptMap) override
    {
        auto p = std::make_unique<CFakeVisObject>();
        p->m_nKind = 5;
        p->m_ptMap = ptMap;
        return p;
    }
    std::unique_ptr<IControlVisObject> NewCtrlAreaObject() override
    {
        auto p = std::make_unique<CFakeVisObject>();
        p->m_nKind = 7;
        return p;
    }
    std::unique_ptr<IRouteVisObject> NewRouteObject() override
    {
        auto p = std::make_unique<CFakeVisObject>();
        p->m_nKind = 16;
        return p;
    }
    IControlVisObject* AddControl(std::unique_ptr<IControlVisObject> p) override { return Keep(std::move(p)); }
    IRouteVisObject* AddRoute(std::unique_ptr<IRouteVisObject> p) override
    {
        return static_cast<IRouteVisObject*>(Keep(std::move(p)));
    }
    void RemoveControl(IControlVisObject* p) override { Drop(p); }
    void RemoveRoute(IRouteVisObject* p) override { Drop(p); }

    std::vector<std::unique_ptr<IControlVisObject>> m_aObjects;
    int m_nRemoved = 0;

private:
    IControlVisObject* Keep(std::unique_ptr<IControlVisObject> p)
    {
        m_aObjects.push_back(std::move(p));
        return m_aObjects.back().get();
    }
    void Drop(IControlVisObject* p)
    {
        auto it = std::find_if(m_aObjects.begin(), m_aObjects.end(), [p](const auto& q) { return q.get() == p; });
        if (it != m_aObjects.end())
        {
            m_aObjects.erase(it);
            ++m_nRemoved;
        }
    }
};

// Names a place after its position and records the calls.
class CFakeGeocoder : public IInetGeocoder
{
public:
    QString GeoCodeOnInet(const CF2DPoint& pt, int nFlag) override
    {
        m_aCalls.push_back(pt);
        m_aFlags.push_back(nFlag);
        return QString::asprintf("%.4f %.4f", pt.x, pt.y);
    }
    std::vector<CF2DPoint> m_aCalls;
    std::vector<int> m_aFlags;
};
