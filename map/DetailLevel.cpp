/*
 * Saves and loads one detail level with its group headers. Writing and reading walk the same
 * fields in the same order, so a change to one side needs the other. The layer checksums are
 * derived from the groups, which must therefore be in place before they are computed.
 */
#include "DetailLevel.h"

#include "map/MapDb.h"

#include "core/Crc32.h"

CDetailLevel::~CDetailLevel()
{
    // Frees the groups while the level's other members still exist.
    m_groups.clear();
}

uint32_t CDetailLevel::GetLayerCrc(int nLayer) const
{
    uint32_t crc = 0;
    for (const auto& g : m_groups)
        CalcCrc32(&g->m_layerCrcs[size_t(nLayer)], 4, &crc);
    return crc;
}

void CDetailLevel::UpdateLayerCrcs()
{
    for (int i = 0; i < c_nMapLayerCount; ++i)
        m_layerCrcs[size_t(i)] = GetLayerCrc(i);
}

void CDetailLevel::Serialize(CMapDb& db, bool bReading, uint32_t nFileVersion, CMapRect& rcMap)
{
    if (!bReading)
    {
        UpdateLayerCrcs();
        db.WriteWord(2);
        db.WriteByte(m_nId);
        db.WriteDword(uint32_t(m_nMaxViewWidth));
        db.WriteDword(uint32_t(m_nMaxViewHeight));
        db.WriteByte(c_nMapLayerCount);
        for (uint32_t c : m_layerCrcs)
            db.WriteDword(c);
        db.WriteDword(uint32_t(m_groups.size()));
        for (const auto& g : m_groups)
            g->SerializeHeader(db, false, nFileVersion, rcMap);
        return;
    }
    uint16_t wVersion = 0;
    uint8_t byId = 0;
    uint32_t w = 0, h = 0, count = 0;
    db.ReadWord(wVersion);
    db.ReadByte(byId);
    db.ReadDword(w);
    db.ReadDword(h);
    m_wVersionRead = wVersion;
    m_nId = byId;
    m_nMaxViewWidth = int32_t(w);
    m_nMaxViewHeight = int32_t(h);
    if (wVersion > 1)
    {
        uint8_t byCount = 0;
        db.ReadByte(byCount);
        for (uint32_t& c : m_layerCrcs)
            db.ReadDword(c);
    }
    // The product is taken in 64 bits so it cannot wrap: with 260 bytes left, 10 groups pass and
    // 11 (286 bytes) throw.
    db.ReadDword(count);
    // Every header takes at least 26 bytes; a count the section cannot hold is damage.
    if (int32_t(count) < 0 || uint64_t(count) * 26 > uint64_t(db.GetBytesLeft()))
        throw CMapDbException(CMapDbException::damaged, QStringLiteral("Group count %1").arg(int32_t(count)));
    // A rejected count leaves the old groups in place, though the fields above are already
    // overwritten.
    m_groups.clear();
    m_groups.reserve(count);
    for (uint32_t i = 0; i < count; ++i)
    {
        auto g = std::make_unique<CMapGroup>();
        g->SerializeHeader(db, true, nFileVersion, rcMap);
        g->m_pLevel = this;
        m_groups.push_back(std::move(g));
    }
    // Version 1 records carry no checksums, so they are computed once the groups are loaded.
    if (wVersion <= 1)
        UpdateLayerCrcs();
}
