/*
 * Reads, writes and unloads one group of map objects, a rectangle of the map whose contents lie in
 * one block of the map file and whose children carry finer detail. SerializeHeader handles the
 * small record that locates the block; Load or LoadConverted maps the block, and ParseBlock turns
 * it into objects and a grid of cells that refer to objects by index. The contents are either
 * views into the block, which must then stay mapped, or the group's own copies, and m_bOwnCopy
 * decides how Unload treats them. CollectVisible walks the tree, loading what a view needs and
 * unloading other levels, and MarkVisibleObjects then uses the grid to flag objects. Write lays
 * the block out in the order ParseBlock reads it.
 */
#include "MapGroup.h"

#include "map/DetailLevel.h"
#include "map/MapDb.h"
#include "map/PlaceIndex.h"
#include "map/RectList.h"

#include "core/Log.h"

#include <algorithm>
#include <cstring>

using namespace MapDbFormat;

namespace {

// Copies the bytes instead of casting the pointer, because fields in a block need not be aligned:
// an empty cell takes a single byte, so whatever follows it can start at an odd address.
inline uint32_t Load32(const uint8_t* p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

inline int32_t LoadI32(const uint8_t* p)
{
    int32_t v;
    memcpy(&v, p, 4);
    return v;
}

// Objects placed in an arena are destroyed in place; the arena frees their storage.
void DestroyInPlace(CVisObject* p)
{
    p->~CVisObject();
}

// Widens rc to take in g; a null rc simply becomes g. Edges are computed in 64 bits so that x +
// width cannot overflow. For example, x 10 width 10 joined with x 0 width 30 gives left 0, right
// 30, so width 30.
void GrowMapRect(CMapRect& rc, const CMapRect& g)
{
    if (rc.IsNull())
    {
        rc = g;
        return;
    }
    // The union: a group left of the rectangle that also reaches further right widens both
    // edges (the rule of moving only one edge lost the far side).
    const int64_t left = std::min<int64_t>(rc.x, g.x);
    const int64_t right = std::max<int64_t>(int64_t(rc.x) + rc.width, int64_t(g.x) + g.width);
    const int64_t top = std::min<int64_t>(rc.y, g.y);
    const int64_t bottom = std::max<int64_t>(int64_t(rc.y) + rc.height, int64_t(g.y) + g.height);
    rc.x = int32_t(left);
    rc.y = int32_t(top);
    // Two groups at opposite ends of the coordinate range can span more than an int32_t holds, so
    // the size is capped instead of wrapping to a negative value.
    rc.width = int32_t(std::min<int64_t>(right - left, INT32_MAX));
    rc.height = int32_t(std::min<int64_t>(bottom - top, INT32_MAX));
}

}  // namespace

// Puts the index together byte by byte, low byte first, since the bytes may lie unaligned in the
// mapped block: 0x34 0x12 gives 0x1234. The caller keeps i within 0 to nCount - 1.
uint16_t CMapGroup::CGridCell::GetIndex(int i) const
{
    const uint8_t* p = pIndexBytes + 2 * i;
    return uint16_t(p[0] | (p[1] << 8));
}

// Makes a cell that outlives the block: the index bytes are copied into ownedBytes and pIndexBytes
// is pointed at that copy. Copying the pointer alone would leave it dangling once the block is
// released.
std::unique_ptr<CMapGroup::CGridCell> CMapGroup::CGridCell::Clone() const
{
    auto c = std::make_unique<CGridCell>();
    c->byOwnIndex = 1;
    c->x = x;
    c->y = y;
    c->width = width;
    c->height = height;
    c->nCarried = nCarried;
    c->nCount = nCount;
    c->dwIndexSlot = dwIndexSlot;
    if (nCount > 0)
        c->ownedBytes.assign(pIndexBytes, pIndexBytes + 2 * nCount);
    c->pIndexBytes = c->ownedBytes.empty() ? nullptr : c->ownedBytes.data();
    return c;
}

CMapGroup::CMapGroup() = default;

CMapGroup::~CMapGroup()
{
    Unload(nullptr, true);
}

// Reads or writes the group's header record and, in both directions, grows rcMap by the group's
// rectangle, so running it over a set of groups leaves their common bounds in rcMap.
void CMapGroup::SerializeHeader(CMapDb& db, bool bReading, uint32_t nFileVersion, CMapRect& rcMap)
{
    if (bReading)
    {
        uint16_t w = 0;
        uint32_t d[6];
        db.ReadWord(w);
        for (uint32_t& v : d)
            db.ReadDword(v);
        m_wFlags = w;
        m_x = int32_t(d[0]);
        m_y = int32_t(d[1]);
        m_nWidth = int32_t(d[2]);
        m_nHeight = int32_t(d[3]);
        m_nBlockOffset = int32_t(d[4]);
        m_nBlockSize = int32_t(d[5]);
        // Files before version 6 carry no layer tables, and a later one may list fewer layers than
        // there are here; the entries not read stay zero.
        m_layerEnds.fill(0);
        m_layerCrcs.fill(0);
        if (nFileVersion >= 6)
        {
            uint16_t n = 0;
            db.ReadWord(n);
            // Each layer takes 6 bytes, a 2-byte end and a 4-byte checksum, so 37 layers need 222.
            // All the ends come before all the checksums, hence the two loops.
            if (uint64_t(n) * 6 > uint64_t(db.GetBytesLeft()))
                throw CMapDbException(CMapDbException::readPastEnd);
            // Entries beyond the 37 layers are read past and dropped.
            for (int i = 0; i < n; ++i)
            {
                uint16_t e = 0;
                db.ReadWord(e);
                if (i < c_nMapLayerCount)
                    m_layerEnds[size_t(i)] = e;
            }
            for (int i = 0; i < n; ++i)
            {
                uint32_t c = 0;
                db.ReadDword(c);
                if (i < c_nMapLayerCount)
                    m_layerCrcs[size_t(i)] = c;
            }
        }
    }
    else
    {
        db.WriteWord(m_wFlags);
        db.WriteDword(uint32_t(m_x));
        db.WriteDword(uint32_t(m_y));
        db.WriteDword(uint32_t(m_nWidth));
        db.WriteDword(uint32_t(m_nHeight));
        db.WriteDword(uint32_t(m_nBlockOffset));
        db.WriteDword(uint32_t(m_nBlockSize));
        db.WriteWord(c_nMapLayerCount);
        for (uint16_t e : m_layerEnds)
            db.WriteWord(e);
        for (uint32_t c : m_layerCrcs)
            db.WriteDword(c);
    }
    GrowMapRect(rcMap, GetRect());
}

// Brings the group back to holding nothing, also after a parse that stopped half way. Objects must
// be destroyed before the arena is reset, as their storage belongs to it, and m_bObjectsInArena
// may be cleared only after the loop that depends on it.
void CMapGroup::FreeContents()
{
    for (CVisObject* p : m_objects)
    {
        if (m_bObjectsInArena)
            DestroyInPlace(p);
        else
            delete p;
    }
    m_objects.clear();
    m_pArena.reset();
    m_bObjectsInArena = false;
    m_cells.clear();
    m_objectSlots.clear();
    m_cellSlots.clear();
    m_cellFlags.clear();
    m_nRows = m_nCols = 0;
    m_bTableExists = false;
}

// Builds objects and grid from a block, in one of three forms: views (neither flag), copies
// (bCopy) or converted old records (bConvert, which needs pVersions). The group must be empty
// beforehand, since objects are appended. Damage throws and leaves the contents partly built, so
// the caller has to run FreeContents.
void CMapGroup::ParseBlock(const uint8_t* b, size_t nSize, IVisObjectCodec& codec, bool bCopy, bool bConvert,
                           const std::vector<CVisObjVerInfo>* pVersions)
{
    size_t pos = c_nBlockHeaderSize;
    // Throws unless n more bytes remain. Comparing n with nSize - pos avoids the overflow that pos
    // + n could have; passing UINT64_MAX forces the throw for damage found by other checks.
    auto need = [&](uint64_t n, const char* what) {
        if (pos > nSize || n > nSize - pos)
            throw CMapDbException(CMapDbException::damaged,
                                  QStringLiteral("Group block at %1: %2").arg(m_nBlockOffset).arg(QLatin1String(what)));
    };

    need(4, "object count");
    const uint32_t n = Load32(b + pos);
    pos += 4;
    // Every object takes its table slot and at least the smallest record: a count the block
    // cannot hold is damage, before anything is sized by it.
    const uint64_t nMinRecord = std::max<uint64_t>(1, codec.GetMinRecordSize(bConvert ? pVersions : nullptr));
    // With 1000 bytes left and a smallest record of 16, at most 1000 / 20 = 50 objects are
    // accepted.
    if (pos <= nSize && uint64_t(n) > (nSize - pos) / (4 + nMinRecord))
        need(UINT64_MAX, "object count");
    need(4 * uint64_t(n), "object table");
    m_objectSlots.resize(n);
    if (n)
        memcpy(m_objectSlots.data(), b + pos, 4 * size_t(n));
    pos += 4 * size_t(n);

    // Views live in an arena while the block stays mapped; copies are heap objects. The arena
    // belongs to the group from the start, so that a record failing to bind after sound ones
    // leaves their clean-up (FreeContents) storage that still exists.
    m_bObjectsInArena = !bCopy && !bConvert;
    // The first chunk is 80 bytes an object, no more than the block size but at least 4096: 10
    // objects get 4096 bytes, 1000 objects in a 50000-byte block get 50000. The arena takes
    // further chunks if that runs out.
    if (m_bObjectsInArena)
        m_pArena = std::make_unique<std::pmr::monotonic_buffer_resource>(
            std::max<size_t>(4096, std::min<size_t>(size_t(n) * 80, nSize)));
    // With the room reserved, push_back does not reallocate, so a pointer just released from its
    // owner cannot be lost to a failed allocation.
    m_objects.reserve(n);
    for (uint32_t i = 0; i < n; ++i)
    {
        size_t nRecord = 0;
        if (bConvert)
        {
            m_objects.push_back(codec.BindOldRecord(b + pos, nSize - pos, nRecord, *pVersions).release());
        }
        else if (bCopy)
            m_objects.push_back(codec.CopyRecord(b + pos, nSize - pos, nRecord).release());
        else
            m_objects.push_back(codec.BindRecord(b + pos, nSize - pos, nRecord, *m_pArena));
        // The object is already in m_objects here, so a throw still leaves it to FreeContents.
        if (nRecord == 0 || nRecord > nSize - pos)
            throw CMapDbException(CMapDbException::damaged,
                                  QStringLiteral("Group block at %1: object %2").arg(m_nBlockOffset).arg(i));
        pos += nRecord;
    }
    m_bTableExists = true;

    need(8, "grid size");
    const uint32_t r = Load32(b + pos), c = Load32(b + pos + 4);
    pos += 8;
    const uint64_t cells = uint64_t(r) * c;
    // A cell takes its slot and at least its flag byte.
    if (r > uint32_t(INT32_MAX) || c > uint32_t(INT32_MAX) || pos > nSize || cells > (nSize - pos) / 5)
        need(UINT64_MAX, "grid size");
    need(4 * cells, "cell table");
    m_nRows = int32_t(r);
    m_nCols = int32_t(c);
    m_cellSlots.resize(size_t(cells));
    if (cells)
        memcpy(m_cellSlots.data(), b + pos, 4 * size_t(cells));
    pos += 4 * size_t(cells);
    m_cells.resize(size_t(cells));
    m_cellFlags.assign(size_t(cells), 0);
    for (uint64_t k = 0; k < cells; ++k)
    {
        need(1, "cell");
        const uint8_t flag = b[pos];
        // A zero flag is the whole record of an empty cell; its entry in m_cells stays null.
        if (flag == 0)
        {
            ++pos;
            continue;
        }
        // The fixed part is 28 bytes: the flag, one byte that is skipped, five 4-byte fields, the
        // 2-byte count and the 4-byte slot. WriteCell must keep to the same layout.
        need(28, "cell");
        auto cell = std::make_unique<CGridCell>();
        const uint8_t* p = b + pos + 1;
        cell->byOwnIndex = 0;
        cell->x = LoadI32(p + 1);
        cell->y = LoadI32(p + 5);
        cell->width = LoadI32(p + 9);
        cell->height = LoadI32(p + 13);
        cell->nCarried = LoadI32(p + 17);
        cell->nCount = int16_t(uint16_t(p[21] | (p[22] << 8)));
        cell->dwIndexSlot = Load32(p + 23);
        if (cell->nCount < 0)
            need(UINT64_MAX, "cell index count");
        pos += 28;
        need(2 * uint64_t(cell->nCount), "cell indexes");
        cell->pIndexBytes = b + pos;
        // Checked once here because MarkVisibleObjects uses these indexes on m_objects without a
        // check of its own.
        for (int i = 0; i < cell->nCount; ++i)
            if (cell->GetIndex(i) >= n)
                need(UINT64_MAX, "cell index");
        pos += 2 * size_t(cell->nCount);
        m_cellFlags[size_t(k)] = flag;
        // Copies and converted groups release the block after parsing, so their cells need their
        // own index bytes; views keep pointing into it.
        m_cells[size_t(k)] = bCopy || bConvert ? cell->Clone() : std::move(cell);
    }
}

// A database open for editing gets copies and its block is released at once; otherwise the block
// is kept in m_pBlock for the views. Returns false if the block cannot be mapped, and throws with
// the group emptied if it is damaged.
bool CMapGroup::Load(CMapDb& db, IVisObjectCodec& codec)
{
    m_bOwnCopy = db.m_nEdit != 0 ? 1 : 0;
    uint8_t* pBlock = db.MapBlock(uint32_t(m_nBlockOffset), uint32_t(m_nBlockSize), false);
    if (!pBlock)
        return false;
    try
    {
        ParseBlock(pBlock, uint32_t(m_nBlockSize), codec, m_bOwnCopy != 0, false, nullptr);
    }
    catch (...)
    {
        // The contents go first: views refer to the block and must not outlive its mapping.
        FreeContents();
        db.ReleaseBlock(pBlock);
        throw;
    }
    if (m_bOwnCopy)
        db.ReleaseBlock(pBlock);
    else
        m_pBlock = pBlock;
    m_nDrawProgress = 0;
    return true;
}

// Reads records of older object versions, as listed in the database header. The results are always
// the group's own copies, so the block is released whatever the edit mode.
bool CMapGroup::LoadConverted(CMapDb& db, IVisObjectCodec& codec)
{
    m_bOwnCopy = 1;
    uint8_t* pBlock = db.MapBlock(uint32_t(m_nBlockOffset), uint32_t(m_nBlockSize), false);
    if (!pBlock)
        return false;
    try
    {
        ParseBlock(pBlock, uint32_t(m_nBlockSize), codec, true, true, &db.m_header.m_objVersions);
    }
    catch (...)
    {
        FreeContents();
        db.ReleaseBlock(pBlock);
        throw;
    }
    db.ReleaseBlock(pBlock);
    m_nDrawProgress = 0;
    return true;
}

bool CMapGroup::LoadOrSkip(CMapDb& db, IVisObjectCodec& codec)
{
    if (m_bDamaged)
        return false;
    try
    {
        return Load(db, codec);
    }
    catch (const std::exception& e)
    {
        // Damage, or a block asking for more memory than there is: either way it would fail
        // again, so it is not tried again.
        m_bDamaged = true;
        LogMessage("Map group at %d is skipped: %s\n", m_nBlockOffset, e.what());
        return false;
    }
}

// Without bForce only contents backed by a mapped block are dropped; copies that Load or
// LoadConverted made, which set no m_pBlock, stay. With a null pDb, as from the destructor, the
// contents are freed but the block is not handed back.
void CMapGroup::Unload(CMapDb* pDb, bool bForce)
{
    if (m_bOwnCopy)
    {
        if (m_pBlock || bForce)
            FreeContents();
    }
    else if (m_pBlock)
    {
        FreeContents();
        if (pDb)
            pDb->ReleaseBlock(m_pBlock);
    }
    else if (bForce)
        FreeContents();
    m_pBlock = nullptr;
    m_nDrawProgress = GetObjectCount();
}

// Goes down through children that are not loaded too, since a loaded group may lie below them.
void CMapGroup::UnloadChildren(CMapDb* pDb)
{
    for (CMapGroup* pChild : m_children)
    {
        if (pChild->IsLoaded())
            pChild->Unload(pDb, false);
        pChild->UnloadChildren(pDb);
    }
}

// Cells are stored row by row: with 3 columns, row 1 and column 2 is entry 5. Null means either
// outside the grid or an empty cell, so callers must test for it.
CMapGroup::CGridCell* CMapGroup::GetCell(int i, int j) const
{
    if (i < 0 || j < 0 || i >= m_nRows || j >= m_nCols)
        return nullptr;
    return m_cells[size_t(i) * size_t(m_nCols) + size_t(j)].get();
}

// Adds up what Write will produce and rounds up to whole units of c_nBlockGranularity; an exact
// multiple stays as it is. A change to the layout in Write or WriteCell has to be matched here.
int64_t CMapGroup::GetBlockSize() const
{
    int64_t n = 20 + 4 * int64_t(m_objects.size());
    for (const CVisObject* p : m_objects)
        n += p->GetRecordSize();
    n += 8 + 4 * int64_t(m_cells.size());
    for (const auto& c : m_cells)
        n += GetCellSize(c.get());
    return (n + c_nBlockGranularity - 1) / c_nBlockGranularity * c_nBlockGranularity;
}

void CMapGroup::WriteCell(const CGridCell* pCell, uint8_t byFlag, CMapDb& db)
{
    if (!pCell)
    {
        db.WriteByte(0);
        return;
    }
    // A present cell must not be written with flag 0: ParseBlock would take it for an empty one
    // and read the rest of the record as the following cells.
    db.WriteByte(byFlag ? byFlag : 1);
    db.WriteByte(0);
    db.WriteDword(uint32_t(pCell->x));
    db.WriteDword(uint32_t(pCell->y));
    db.WriteDword(uint32_t(pCell->width));
    db.WriteDword(uint32_t(pCell->height));
    db.WriteDword(uint32_t(pCell->nCarried));
    db.WriteWord(pCell->nCount);
    db.WriteDword(pCell->dwIndexSlot);
    if (pCell->nCount > 0)
        db.WriteBytes(pCell->pIndexBytes, 2 * pCell->nCount);
}

void CMapGroup::Write(CMapDb& db)
{
    // The block is written anew: the kept objects would be the old one's.
    m_pPlaces.reset();
    db.FreeBuffer();
    // Selection is a state of the session, so the flag is taken off while the records are written
    // and put back afterwards, also when WriteBlock fails.
    std::vector<CVisObject*> selected;
    for (CVisObject* p : m_objects)
        if (p->m_nFlags & VISFLAG_SELECTED)
        {
            p->m_nFlags &= uint8_t(~VISFLAG_SELECTED);
            selected.push_back(p);
        }
    const uint8_t header[c_nBlockHeaderSize] = {};
    db.WriteBytes(header, sizeof header);
    db.WriteDword(uint32_t(m_objects.size()));
    // Objects beyond the end of the slot table get slot 0, so the table written has one entry per
    // object, as ParseBlock expects.
    for (size_t i = 0; i < m_objects.size(); ++i)
        db.WriteDword(i < m_objectSlots.size() ? m_objectSlots[i] : 0);
    for (const CVisObject* p : m_objects)
        p->WriteRecord(&db);
    db.WriteDword(uint32_t(m_nRows));
    db.WriteDword(uint32_t(m_nCols));
    for (size_t i = 0; i < m_cells.size(); ++i)
        db.WriteDword(i < m_cellSlots.size() ? m_cellSlots[i] : 0);
    for (size_t i = 0; i < m_cells.size(); ++i)
        WriteCell(m_cells[i].get(), i < m_cellFlags.size() ? m_cellFlags[i] : 1, db);
    // Zeros fill the block up to its recorded size; with 4000 bytes written and a size of 4096, 96
    // are added.
    if (db.GetWrittenSize() < m_nBlockSize)
    {
        const std::vector<uint8_t> zeros(size_t(m_nBlockSize - db.GetWrittenSize()), 0);
        db.WriteBytes(zeros.data(), int(zeros.size()));
    }
    try
    {
        db.WriteBlock(0, 0, false);
    }
    catch (...)
    {
        for (CVisObject* p : selected)
            p->m_nFlags |= VISFLAG_SELECTED;
        throw;
    }
    for (CVisObject* p : selected)
        p->m_nFlags |= VISFLAG_SELECTED;
}

// Records for each layer where its run of objects ends and the checksum of that run. Objects must
// be sorted by layer. Layers 0, 0, 2 give ends 2, 2, 3 and then 3 for all later layers; layer 1 is
// empty, with checksum 0.
void CMapGroup::BuildLayerIndex()
{
    int nLayer = 0;
    uint32_t crc = 0;
    for (size_t i = 0; i < m_objects.size(); ++i)
    {
        const CVisObject* p = m_objects[i];
        // A layer byte above 36 (255 = none) closes the remaining layers and no more.
        while (p->m_nLayer > nLayer && nLayer < c_nMapLayerCount)
        {
            m_layerCrcs[size_t(nLayer)] = crc;
            crc = 0;
            m_layerEnds[size_t(nLayer)] = uint16_t(i);
            ++nLayer;
        }
        p->UpdateCrc(&crc);
    }
    for (; nLayer < c_nMapLayerCount; ++nLayer)
    {
        m_layerCrcs[size_t(nLayer)] = crc;
        crc = 0;
        m_layerEnds[size_t(nLayer)] = uint16_t(m_objects.size());
    }
}

// Fills pTable with the groups to draw for rcView and takes their rectangles out of region. False
// tells the caller to stop, because the region is used up or the table is full; true means go on,
// also when this group added nothing.
bool CMapGroup::CollectVisible(CMapDb& db, IVisObjectCodec& codec, CRectList& region, const CMapRect& rcView,
                               CMapGroup** pTable, int nMax, int& nCount)
{
    if (region.IsEmpty())
        return false;
    if (!Intersects(rcView))
        return true;
    const CDetailLevel* pFiner = m_pLevel ? m_pLevel->m_pFiner : nullptr;
    // Descends when the finer level still serves a view of this size: with a limit of 2000 by
    // 2000, a view of 1500 by 1000 goes to the children, while one 2500 wide is served by this
    // group.
    if (m_bCovered && pFiner && pFiner->m_nMaxViewWidth >= rcView.width && pFiner->m_nMaxViewHeight >= rcView.height)
    {
        if (IsLoaded())
            Unload(&db, false);
        for (CMapGroup* pChild : m_children)
            if (!pChild->CollectVisible(db, codec, region, rcView, pTable, nMax, nCount))
                return false;
        return true;
    }
    for (CMapGroup* pChild : m_children)
    {
        if (pChild->IsLoaded())
            pChild->Unload(&db, false);
        else
            pChild->UnloadChildren(&db);
    }
    if (nCount >= nMax)
        return false;
    // A group that is damaged or fails to load leaves the region untouched, so its area still
    // counts as uncovered.
    if (m_bDamaged)
        return true;
    if (IsLoaded())
        m_nDrawProgress = 0;
    else if (!LoadOrSkip(db, codec))
        return true;
    region.SubtractRect(m_x, m_y, m_nWidth, m_nHeight);
    pTable[nCount++] = this;
    return !region.IsEmpty();
}

// Works by cell, not by object: an object is flagged if any cell listing it meets the view, so it
// may itself lie outside. Old flags are cleared first, and an object listed in several cells is
// just flagged again.
void CMapGroup::MarkVisibleObjects(const CMapRect& rcView)
{
    for (CVisObject* p : m_objects)
        p->m_nFlags &= uint8_t(~VISFLAG_VISIBLE);
    for (const auto& c : m_cells)
    {
        if (!c || !c->GetRect().Intersects(rcView))
            continue;
        for (int i = 0; i < c->nCount; ++i)
            m_objects[c->GetIndex(i)]->m_nFlags |= VISFLAG_VISIBLE;
    }
}
