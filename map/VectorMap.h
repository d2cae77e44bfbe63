#pragma once
// The in-memory model of one area's vector map: 37 layers, the detail levels with their
// groups, the fonts, the drawing state the map objects read, and the resource section of the
// map database in which layers, levels with group headers and fonts are stored.
//
// Resource section (plain, from the resource offset to the first block): i32 37 and 37
// "MapLayer" records; i32 level count and the level records; the font list record; written
// only: MT19937 padding up to the next multiple of 65536 of the file offset.

#include "map/DetailLevel.h"
#include "map/DrawStopTest.h"
#include "map/FontContainer.h"
#include "map/MapLayer.h"
#include "map/VisObject.h"

#include <QFont>
#include <QPen>

#include <array>
#include <memory>
#include <vector>

class CMapDb;

class CVectorMap
{
public:
    enum { c_nSpecialPens = 56, c_nMaxVisibleGroups = 12, c_nGdiFonts = 6 };

    // codec binds the records of the group blocks and holds the objects' per-map state (the
    // map content provides it); without one, groups cannot be loaded.
    explicit CVectorMap(std::unique_ptr<IVisObjectCodec> codec = nullptr);
    CVectorMap(const CVectorMap&) = delete;
    CVectorMap& operator=(const CVectorMap&) = delete;
    ~CVectorMap();

    void DeleteAll();
    // Reads the section when the database's stream mode is reading, writes it otherwise
    // (the caller positioned the file). Throws CMapDbException.
    void SerializeResources(CMapDb& db);
    void GetFullViewSize(int& nWidth, int& nHeight) const;
    int GetLayerPartSize() const { return 4 + c_nMapLayerCount * 22; }
    int GetLevelPartSize() const;
    int GetFontPartSize() const { return m_pFonts->GetRecordSize(); }
    void RegisterLabelFonts();
    void CreateGdiFonts();
    // Links each level with the next finer one, gives groups their parent and children and
    // sets the covered flags.
    void LinkLevels();

    // The choice of groups for a view (at most 12, coarse to fine) and the marking of their
    // visible objects; damaged blocks are skipped. Returns the number of groups chosen.
    int ChooseVisibleGroups(CMapDb& db, const CMapRect& rcView);
    IVisObjectCodec* GetObjectCodec() const { return m_pCodec.get(); }

    // Padding generator (MT19937 of 1998); process-wide, seeded with 4357 on first use.
    static uint32_t MtGenRand();
    static void MtSeed(uint32_t seed);

    CMapDb* m_pMapDb = nullptr;
    CMapRect m_rcMap;
    CMapRect m_rcView;
    std::array<std::unique_ptr<CMapLayer>, c_nMapLayerCount> m_layers;
    std::vector<std::unique_ptr<CDetailLevel>> m_levels;
    std::unique_ptr<CFontContainer> m_pFonts;
    uint8_t m_byFillAlpha = 255;
    float m_fScale = 0;
    std::array<std::unique_ptr<QPen>, c_nSpecialPens> m_pens;
    std::array<std::unique_ptr<QPen>, c_nSpecialPens> m_gdiPens;
    // The stop range, cursor and tolerance of the design live in the stop test.
    CDrawStopTest m_drawStop;
    int32_t m_bFastMode = 0;
    int16_t m_nLabelFont = -1;
    int16_t m_nLabelFont2 = -1;
    std::array<int32_t, c_nGdiFonts> m_gdiFontHeights{};
    std::array<std::unique_ptr<QFont>, c_nGdiFonts> m_gdiFonts;
    std::vector<std::unique_ptr<CVisObject>> m_rovers, m_controls, m_routes, m_pointers;
    int32_t m_nColorScheme = 0;
    std::array<CMapGroup*, c_nMaxVisibleGroups> m_visibleGroups{};

private:
    void ReadResources(CMapDb& db);
    void WriteResources(CMapDb& db);

    std::unique_ptr<IVisObjectCodec> m_pCodec;
};
