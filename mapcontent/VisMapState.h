#pragma once
// The per-map state of the map objects and their record codec. Values that could be
// process-wide (marker unit and half, point-marker radius, metro hit radius and font, hit
// tolerance of street names) live here, one object per map model, so that results never
// depend on what an earlier map or test did.

#include "map/VisObject.h"

class CVectorMap;

class CVisMapState : public IVisObjectCodec
{
public:
    CVisMapState() = default;

    CVisObject* BindRecord(const uint8_t* p, size_t nLeft, size_t& nSize, std::pmr::memory_resource& arena) override;
    std::unique_ptr<CVisObject> CopyRecord(const uint8_t* p, size_t nLeft, size_t& nSize) override;
    std::unique_ptr<CVisObject> BindOldRecord(const uint8_t* p, size_t nLeft, size_t& nSize,
                                              const std::vector<CVisObjVerInfo>& fileVersions) override;
    size_t GetMinRecordSize(const std::vector<CVisObjVerInfo>* pFileVersions) const override;
    // unit = (int)(8 / (1.3 s + s*s)) clamped to 200..2000, half = unit / 2; returns the half.
    int SetMarkerScale(float fScale) override;
    void SetPointMarkerRadius(int nRadius) override { m_nPointMarkerRadius = nRadius; }
    int GetHouseCount(const CVisObject& object) const override;
    bool HasHouse(const CVisObject& object, int32_t nHouseId) const override;

    // The state of the map the object is drawn on; null when the map has no such state.
    static CVisMapState* Of(const CVectorMap* pMap);
    // The map's state, or the sizes before the first frame when it has none.
    static const CVisMapState& OfOrDefaults(const CVectorMap* pMap);

    int32_t m_nMarkerUnit = 2000;
    int32_t m_nMarkerHalf = 800;
    int32_t m_nPointMarkerRadius = 200;
    int32_t m_nMetroHitRadius = 200;
    int16_t m_nMetroFont = -1;
    // The street names' hit tolerance: the label width of the last street-name hit test.
    // Shared with the street names this codec reads, which may outlive it as clones.
    std::shared_ptr<double> m_pStreetHitTolerance = std::make_shared<double>(c_dStreetHitTolerance);
    static constexpr double c_dStreetHitTolerance = 200.0;
    // A text asked for a font the map lacks (logged once per map).
    bool m_bBadFontLogged = false;
};
