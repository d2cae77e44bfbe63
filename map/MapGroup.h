#pragma once
// One tile of a detail level: its header (rectangle, where its block lies) always in memory,
// its objects and grid cells only while the block is loaded. In viewing mode the objects are
// views over the mapped copy-on-write block; in editing mode (and for converted blocks) they
// are heap copies and the block is released at once.
//
// Group block body (after the 16-byte block header), little-endian:
//   u32 N, N table slots (stored values carried, never used), N object records,
//   u32 R, u32 C, R*C cell slots, R*C stored cells (row by row), zero padding.
// A stored cell is one byte 0 (empty) or a non-zero byte, 27 cell bytes (own flag 0, x, y,
// width, height, an int32 carried, i16 k, 4-byte index slot) and k u16 object indexes.

#include "map/VisObject.h"

#include <array>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <vector>

class CDetailLevel;
class CMapDb;
class CPlaceIndex;
class CRectList;
class CVectorMap;

class CMapGroup
{
public:
    struct CGridCell
    {
        uint8_t byOwnIndex = 0;
        int32_t x = 0, y = 0, width = 0, height = 0;
        int32_t nCarried = 0;
        int16_t nCount = 0;
        uint32_t dwIndexSlot = 0;         // stored value of the index-array field
        const uint8_t* pIndexBytes = nullptr;  // k little-endian u16: a view of the block or ownedBytes
        std::vector<uint8_t> ownedBytes;

        CMapRect GetRect() const { return {x, y, width, height}; }
        uint16_t GetIndex(int i) const;
        std::unique_ptr<CGridCell> Clone() const;
    };

    CMapGroup();
    CMapGroup(const CMapGroup&) = delete;
    CMapGroup& operator=(const CMapGroup&) = delete;
    ~CMapGroup();

    // The group header record of the resource section; nFileVersion decides whether the
    // per-layer part is read. Grows rcMap.
    void SerializeHeader(CMapDb& db, bool bReading, uint32_t nFileVersion, CMapRect& rcMap);
    static int GetHeaderSize() { return 250; }

    // Loads the block: as views (db's edit flag 0) or as copies. False when there is no codec.
    // A damaged block throws CMapDbException and leaves the group unloaded.
    bool Load(CMapDb& db, IVisObjectCodec& codec);
    // Load for a view or a search: a block that fails (damaged, or more than memory allows) is
    // logged, marked damaged and never tried again. False when the group stays unloaded.
    bool LoadOrSkip(CMapDb& db, IVisObjectCodec& codec);
    // Loads a block of older record layouts, always as copies.
    bool LoadConverted(CMapDb& db, IVisObjectCodec& codec);
    void Unload(CMapDb* pDb, bool bForce);
    void UnloadChildren(CMapDb* pDb);
    bool IsLoaded() const { return m_pBlock != nullptr || (m_bOwnCopy && m_bTableExists); }

    // Writes the block at the file's position (the caller set the block offset and size).
    void Write(CMapDb& db);
    int64_t GetBlockSize() const;
    void BuildLayerIndex();

    CGridCell* GetCell(int i, int j) const;
    bool Intersects(const CMapRect& r) const { return GetRect().Intersects(r); }
    CMapRect GetRect() const { return {m_x, m_y, m_nWidth, m_nHeight}; }

    // The choice of groups for a view; false stops the whole choice. A group whose block is
    // damaged is skipped with a log line and not tried again.
    bool CollectVisible(CMapDb& db, IVisObjectCodec& codec, CRectList& region, const CMapRect& rcView,
                        CMapGroup** pTable, int nMax, int& nCount);
    void MarkVisibleObjects(const CMapRect& rcView);
    // Candidates of the nearest-place search around pt (within 50000 map units): the finer
    // groups covering this one first, else this group, loaded when needed. True when this
    // group or a child added a candidate. A group that cannot be loaded is skipped as the
    // view skips it. The candidates are clones, so a group loaded for the search is released
    // again before it returns: what stays loaded is what the view chose.
    // In viewing mode the block never changes under the map: the objects the search weighs are
    // kept from the first search on (CPlaceIndex), and later searches read no block. In
    // editing mode every search walks the loaded copies, which may hold edits.
    bool FindCloseObjects(CMapDb& db, IVisObjectCodec& codec, const QPoint& pt, CFoundCloseObjList& found);

    int GetObjectCount() const { return int(m_objects.size()); }
    CVisObject* GetObject(int i) const { return m_objects[size_t(i)]; }
    const std::vector<CVisObject*>& GetObjects() const { return m_objects; }

    uint8_t m_bOwnCopy = 1;
    uint16_t m_wFlags = 0;
    int32_t m_x = 0, m_y = 0, m_nWidth = 0, m_nHeight = 0;
    int32_t m_nBlockOffset = 0;
    int32_t m_nBlockSize = 0;
    CDetailLevel* m_pLevel = nullptr;
    CMapGroup* m_pParent = nullptr;
    std::vector<CMapGroup*> m_children;
    int32_t m_bCovered = 0;
    int32_t m_nRows = 0, m_nCols = 0;
    std::array<uint16_t, c_nMapLayerCount> m_layerEnds{};
    std::array<uint32_t, c_nMapLayerCount> m_layerCrcs{};
    int32_t m_nDrawProgress = 0;
    // Set when the block was found damaged; the group is then left out of every view.
    bool m_bDamaged = false;

private:
    void ParseBlock(const uint8_t* pBlock, size_t nSize, IVisObjectCodec& codec, bool bCopy, bool bConvert,
                    const std::vector<CVisObjVerInfo>* pVersions);
    void FreeContents();
    static void WriteCell(const CGridCell* pCell, uint8_t byFlag, CMapDb& db);
    static int64_t GetCellSize(const CGridCell* pCell) { return pCell ? 28 + 2 * int64_t(pCell->nCount) : 1; }
    // Takes the searched objects from the block (loaded for it when it is not) into m_pPlaces;
    // false when the block cannot be loaded.
    bool KeepPlaces(CMapDb& db, IVisObjectCodec& codec);

    uint8_t* m_pBlock = nullptr;     // mapped view while loaded in place
    bool m_bTableExists = false;
    bool m_bObjectsInArena = false;  // views: destroyed in place, storage freed with the arena
    std::unique_ptr<std::pmr::monotonic_buffer_resource> m_pArena;
    std::vector<CVisObject*> m_objects;
    std::vector<std::unique_ptr<CGridCell>> m_cells;  // R*C, null for an empty cell
    std::vector<uint32_t> m_objectSlots;             // stored table slots, written back
    std::vector<uint32_t> m_cellSlots;
    std::vector<uint8_t> m_cellFlags;                 // stored non-zero flag byte of each cell
    // The nearest-place search's objects of the block, kept in viewing mode; a written block
    // drops them.
    std::unique_ptr<CPlaceIndex> m_pPlaces;
};
