/*
 * Builds the map model, fills it from the resource section of a map database or writes it back,
 * and picks the groups a view shows. Reading goes through layers, levels and fonts in file order,
 * then links the groups of neighbouring levels. ChooseVisibleGroups starts from the groups of the
 * first, coarsest level and leaves the chosen ones in m_visibleGroups, which FindObjects and the
 * renderer walk up to the first null. Those entries are bare pointers into m_levels, so they hold
 * only while the levels live.
 */
#include "VectorMap.h"

#include "map/MapDb.h"
#include "map/RectList.h"

#include <array>

namespace {

bool IsGdiPlusLayer(int i)
{
    return i == 12 || (i >= 22 && i <= 33) || i == 35;
}

bool IsTwoPassLayer(int i)
{
    return i == 1 || i == 2 || i == 3 || i == 20;
}

// mti is the index of the next unused word of mt: 624 means the block is used up, 625 that no seed
// was ever set.
struct CMtState
{
    std::array<uint32_t, 624> mt{};
    int mti = 625;  // not seeded
};

CMtState& MtState()
{
    static CMtState state;
    return state;
}

}  // namespace

// Each word is 69069 times the one before, modulo 2^32. The loop leaves mti at 624, so the next
// MtGenRand renews the whole block before it takes a word.
void CVectorMap::MtSeed(uint32_t seed)
{
    CMtState& s = MtState();
    s.mt[0] = seed;
    for (s.mti = 1; s.mti < 624; ++s.mti)
        s.mt[size_t(s.mti)] = 69069u * s.mt[size_t(s.mti - 1)];
}

uint32_t CVectorMap::MtGenRand()
{
    static const uint32_t mag01[2] = {0, 0x9908B0DFu};
    CMtState& s = MtState();
    uint32_t y;
    if (s.mti >= 624)
    {
        if (s.mti == 625)
            MtSeed(4357);
        int kk;
        // The renewal runs in two loops and a last step so that the word 397 places on is found
        // without a modulo. From kk = 227 that index wraps: 227 + 397 - 624 = 0, a word this same
        // renewal has already replaced, which the algorithm expects.
        for (kk = 0; kk < 624 - 397; ++kk)
        {
            y = (s.mt[size_t(kk)] & 0x80000000u) | (s.mt[size_t(kk + 1)] & 0x7FFFFFFFu);
            s.mt[size_t(kk)] = s.mt[size_t(kk + 397)] ^ (y >> 1) ^ mag01[y & 1];
        }
        for (; kk < 623; ++kk)
        {
            y = (s.mt[size_t(kk)] & 0x80000000u) | (s.mt[size_t(kk + 1)] & 0x7FFFFFFFu);
            s.mt[size_t(kk)] = s.mt[size_t(kk + 397 - 624)] ^ (y >> 1) ^ mag01[y & 1];
        }
        y = (s.mt[623] & 0x80000000u) | (s.mt[0] & 0x7FFFFFFFu);
        s.mt[623] = s.mt[396] ^ (y >> 1) ^ mag01[y & 1];
        s.mti = 0;
    }
    y = s.mt[size_t(s.mti++)];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9D2C5680u;
    y ^= (y << 15) & 0xEFC60000u;
    y ^= y >> 18;
    return y;
}

CVectorMap::CVectorMap(std::unique_ptr<IVisObjectCodec> codec) : m_pCodec(std::move(codec))
{
    for (int i = 0; i < c_nMapLayerCount; ++i)
    {
        m_layers[size_t(i)] = std::make_unique<CMapLayer>(uint8_t(i), 0, 0.0f, IsGdiPlusLayer(i));
        if (IsTwoPassLayer(i))
            m_layers[size_t(i)]->m_nPasses = 2;
    }
    m_pFonts = std::make_unique<CFontContainer>();
    CreatePens();
}

CVectorMap::~CVectorMap()
{
    DeleteAll();
}

void CVectorMap::DeleteAll()
{
    m_pMapDb = nullptr;
    for (auto& l : m_layers)
        l.reset();
    m_levels.clear();
    m_pFonts.reset();
    for (auto& p : m_pens)
        p.reset();
    for (auto& p : m_gdiPens)
        p.reset();
    m_labels.clear();
    m_rovers.clear();
    m_controls.clear();
    m_routes.clear();
    m_controlAreas.clear();
    m_routeAreas.clear();
    m_pointers.clear();
    for (auto& f : m_gdiFonts)
        f.reset();
    m_visibleGroups.fill(nullptr);
    m_rcView = {};
}

int CVectorMap::GetLevelPartSize() const
{
    int n = 4;
    for (const auto& l : m_levels)
        n += l->GetRecordSize();
    return n;
}

void CVectorMap::GetFullViewSize(int& nWidth, int& nHeight) const
{
    nWidth = nHeight = 1;
    if (m_levels.empty())
        return;
    const CDetailLevel& l = *m_levels.front();
    if (l.m_nMaxViewWidth > 1 || l.m_nMaxViewHeight > 1)
    {
        nWidth = l.m_nMaxViewWidth;
        nHeight = l.m_nMaxViewHeight;
    }
}

// The font numbers index the list in m_pFonts, so this runs after the list is read; LayOutLabels
// uses m_nLabelFont for its joining distance.
void CVectorMap::RegisterLabelFonts()
{
    m_nLabelFont = int16_t(m_pFonts->GetFont(1, 10, CFontContainer::styleBold));
    m_nLabelFont2 = int16_t(m_pFonts->GetFont(1, 9, CFontContainer::styleBold));
}

void CVectorMap::CreateGdiFonts()
{
    // Height and weight of each font: 900 becomes Black, 700 Bold. SelectLayerTools picks fonts by
    // their index here, so the order counts.
    static const int c_heights[c_nGdiFonts][2] = {{120, 900}, {200, 900}, {8, 700}, {12, 900}, {14, 900}, {16, 900}};
    for (int i = 0; i < c_nGdiFonts; ++i)
    {
        // Liberation Sans stands in for Arial; the height is in the units of the painter.
        auto f = std::make_unique<QFont>(QStringLiteral("Liberation Sans"));
        f->setPixelSize(c_heights[i][0]);
        f->setWeight(c_heights[i][1] >= 900 ? QFont::Black : QFont::Bold);
        m_gdiFontHeights[size_t(i)] = c_heights[i][0];
        m_gdiFonts[size_t(i)] = std::move(f);
    }
}

void CVectorMap::SerializeResources(CMapDb& db)
{
    if (db.m_nStreamMode == 1)
        ReadResources(db);
    else
        WriteResources(db);
}

void CVectorMap::ReadResources(CMapDb& db)
{
    m_rcMap = {};
    m_pMapDb = &db;
    const uint32_t dwStart = db.m_header.m_dwResourceOffset;
    const uint32_t dwEnd = db.m_header.m_dwFirstBlockOffset;
    // The length is unsigned: with a start of 100 and an end of 60 it would come out as 4294967256
    // bytes.
    if (dwEnd < dwStart)
        throw CMapDbException(CMapDbException::damaged, QStringLiteral("Resource section"));
    db.MapBlock(dwStart, dwEnd - dwStart, true);

    uint32_t nLayers = 0;
    db.ReadDword(nLayers);
    if (nLayers != uint32_t(c_nMapLayerCount))
        throw CMapDbException(CMapDbException::damaged, QString::asprintf("Unexpected number of layers %i instead of %i",
                                                                          int32_t(nLayers), c_nMapLayerCount));
    for (auto& l : m_layers)
        l->Serialize(db, true);

    // A count with the top bit set is refused as negative; 100 levels need at least 1500 bytes
    // still unread.
    uint32_t nLevels = 0;
    db.ReadDword(nLevels);
    // Every level record takes at least its 15 fixed bytes and the group count.
    if (int32_t(nLevels) < 0 || uint64_t(nLevels) * 15 > uint64_t(db.GetBytesLeft()))
        throw CMapDbException(CMapDbException::damaged, QStringLiteral("Level count %1").arg(int32_t(nLevels)));
    m_levels.clear();
    for (uint32_t i = 0; i < nLevels; ++i)
    {
        auto level = std::make_unique<CDetailLevel>();
        CDetailLevel* p = level.get();
        m_levels.push_back(std::move(level));
        p->Serialize(db, true, db.m_header.m_dwVersion, m_rcMap);
    }
    m_pFonts->Serialize(db, true);
    RegisterLabelFonts();
    CreateGdiFonts();
    db.FreeBuffer();
    LinkLevels();
}

// Works by containment alone and drops earlier children first, so it can run again. A finer group
// that fits in two groups is listed under both and keeps the later one as its parent.
void CVectorMap::LinkLevels()
{
    for (size_t i = 0; i < m_levels.size(); ++i)
    {
        CDetailLevel& level = *m_levels[i];
        level.m_pCoarser = i > 0 ? m_levels[i - 1].get() : nullptr;
        level.m_pFiner = i + 1 < m_levels.size() ? m_levels[i + 1].get() : nullptr;
        for (const auto& g : level.m_groups)
        {
            g->m_children.clear();
            g->m_bCovered = 0;
            if (i == 0)
                g->m_pParent = nullptr;
        }
        if (!level.m_pFiner)
            continue;
        // A 100 x 100 group with four 50 x 50 children sums to 10000 and is covered; with three it
        // gets 7500 and is not. Equality proves cover only where the children do not overlap.
        for (const auto& g : level.m_groups)
        {
            // The children's areas sum up to the parent's when they cover it. Stored sizes can
            // take the sum past the 64-bit range; such a sum covers nothing.
            int64_t area = 0;
            bool bPast = false;
            for (const auto& c : level.m_pFiner->m_groups)
            {
                // Edges included; 64-bit sums so that large groups do not wrap.
                if (c->m_x >= g->m_x && int64_t(c->m_x) + c->m_nWidth <= int64_t(g->m_x) + g->m_nWidth &&
                    c->m_y >= g->m_y && int64_t(c->m_y) + c->m_nHeight <= int64_t(g->m_y) + g->m_nHeight)
                {
                    c->m_pParent = g.get();
                    g->m_children.push_back(c.get());
                    bPast = bPast || __builtin_add_overflow(area, int64_t(c->m_nWidth) * c->m_nHeight, &area);
                }
            }
            g->m_bCovered = !bPast && !g->m_children.empty() && area == int64_t(g->m_nWidth) * g->m_nHeight ? 1 : 0;
        }
    }
}

void CVectorMap::WriteResources(CMapDb& db)
{
    m_rcMap = {};
    db.FreeBuffer();
    db.WriteDword(c_nMapLayerCount);
    for (auto& l : m_layers)
        l->Serialize(db, false);
    db.WriteDword(uint32_t(m_levels.size()));
    for (auto& l : m_levels)
        l->Serialize(db, false, MapDbFormat::c_nCurrentVersion, m_rcMap);
    m_pFonts->Serialize(db, false);
    const uint64_t total = uint64_t(db.GetWrittenSize()) + db.GetPosition();
    // The outer modulo keeps a section that already ends on the boundary from growing by 65536. A
    // total of 70000 is 4464 past a boundary and gets 61072 bytes, written as 15268 dwords and no
    // single bytes.
    const uint64_t pad = (65536 - total % 65536) % 65536;
    for (uint64_t i = 0; i < pad / 4; ++i)
        db.WriteDword(MtGenRand());
    for (uint64_t i = 0; i < pad % 4; ++i)
        db.WriteByte(int(MtGenRand() & 0xFF));
    db.WriteBlock(0, 0, true);
}

int CVectorMap::ChooseVisibleGroups(CMapDb& db, const CMapRect& rcView)
{
    m_visibleGroups.fill(nullptr);
    m_rcView = rcView;
    if (!m_pCodec || m_levels.empty())
        return 0;
    // CollectVisible gets the region along with the view for each group in turn, and a false
    // answer ends the choice. nCount runs on across the groups, so the slots fill from the front.
    CRectList region(rcView.x, rcView.y, rcView.width, rcView.height);
    int nCount = 0;
    for (const auto& g : m_levels.front()->m_groups)
        if (!g->CollectVisible(db, *m_pCodec, region, rcView, m_visibleGroups.data(), c_nMaxVisibleGroups, nCount))
            break;
    for (int i = 0; i < nCount; ++i)
        m_visibleGroups[size_t(i)]->MarkVisibleObjects(rcView);
    return nCount;
}

void CVectorMap::FindObjects(uint8_t nKind, int32_t nGeoId, std::vector<CVisObject*>& found) const
{
    for (CMapGroup* g : m_visibleGroups)
    {
        if (!g)
            break;
        const std::vector<CVisObject*>& objects = g->GetObjects();
        // A pass draws the objects from first to last, so the walk back meets the later drawn ones
        // first.
        for (auto it = objects.rbegin(); it != objects.rend(); ++it)
            if ((*it)->m_nKind == nKind && (*it)->m_nGeoId == nGeoId)
                found.push_back(*it);
    }
}
