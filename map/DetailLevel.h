#pragma once
// A detail level: the largest view it may show and its groups (tiles). Level record: u16
// version (2), u8 id, i32 maximum view width and height, then (version 2 and later) a count
// byte and 37 u32 layer checksums, i32 group count and the group header records.

#include "map/MapGroup.h"

#include <array>
#include <memory>
#include <vector>

class CMapDb;

class CDetailLevel
{
public:
    CDetailLevel() = default;
    CDetailLevel(const CDetailLevel&) = delete;
    CDetailLevel& operator=(const CDetailLevel&) = delete;
    ~CDetailLevel();

    // Reading checks the group count against the bytes left before anything is allocated.
    void Serialize(CMapDb& db, bool bReading, uint32_t nFileVersion, CMapRect& rcMap);
    int GetRecordSize() const { return 164 + CMapGroup::GetHeaderSize() * int(m_groups.size()); }
    void UpdateLayerCrcs();
    // The CRC-32 of the last group's layer CRC (each CalcCrc32 call starts afresh), 0 for a
    // level without groups.
    uint32_t GetLayerCrc(int nLayer) const;

    CDetailLevel* m_pCoarser = nullptr;
    CDetailLevel* m_pFiner = nullptr;
    uint8_t m_nId = 0;
    int32_t m_nMaxViewWidth = 18400;
    int32_t m_nMaxViewHeight = 26800;
    std::vector<std::unique_ptr<CMapGroup>> m_groups;
    std::array<uint32_t, c_nMapLayerCount> m_layerCrcs{};
    uint16_t m_wVersionRead = 2;
};
