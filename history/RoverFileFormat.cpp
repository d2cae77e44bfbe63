/*
 * Turns headers, indexes and day blocks into their stored bytes, reads day blocks back, and holds
 * the arithmetic of day boundaries and areas. Header fields and records are copied as they lie in
 * memory, so their order and size are the file format. One Serialize method stores and loads a day
 * block, checking each count before it takes memory. Corrected day boundaries are remembered per
 * thread for as long as a CBoundaryMemo lives there.
 */
#include "history/RoverFileFormat.h"

#include "core/QelArchive.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace roverformat {

namespace {
// The innermost living memo of this thread; null means that corrections are worked out each time.
// Being per thread, it needs no lock.
thread_local CBoundaryMemo* t_pBoundaryMemo = nullptr;
}

// Memos nest: each one hides the outer memo until its destructor puts that back. They must
// therefore end in reverse order and on the thread that made them, as local variables do.
CBoundaryMemo::CBoundaryMemo() : m_pOuter(t_pBoundaryMemo)
{
    t_pBoundaryMemo = this;
}

CBoundaryMemo::~CBoundaryMemo()
{
    t_pBoundaryMemo = m_pOuter;
}

bool CBoundaryMemo::Find(int32_t t, int32_t& corrected) const
{
    for (int i = 0; i < m_nKept; ++i)
        if (m_aTimes[i] == t)
        {
            corrected = m_aCorrected[i];
            return true;
        }
    return false;
}

void CBoundaryMemo::Keep(int32_t t, int32_t corrected)
{
    m_aTimes[m_nNext] = t;
    m_aCorrected[m_nNext] = corrected;
    // The slots form a ring: once c_nKept results are held, the next one overwrites the oldest.
    // Keep does not look for duplicates, since CorrectBoundary calls it only after Find has
    // failed.
    m_nNext = (m_nNext + 1) % c_nKept;
    m_nKept = std::min(m_nKept + 1, c_nKept);
}

CTime32 CorrectBoundary(CTime32 t)
{
    CBoundaryMemo* pMemo = t_pBoundaryMemo;
    int32_t corrected = 0;
    if (pMemo && pMemo->Find(t.m_time, corrected))
        return CTime32(corrected);
    const int hour = t.GetHour();
    // A fixed step in seconds can land an hour off midnight where the clocks change: 23:00 goes
    // forward to 0:00 and 1:00 back to 0:00. Other hours stay as they are, and minutes are kept,
    // so 23:30 becomes 0:30.
    const CTime32 r = hour == 23 ? t + CTimeSpan32(3600) : hour == 1 ? t - CTimeSpan32(3600) : t;
    if (pMemo)
        pMemo->Keep(t.m_time, r.m_time);
    return r;
}

CTime32 NextDayBoundary(CTime32 t)
{
    return CorrectBoundary(t + CTimeSpan32(kDaySeconds));
}

// An empty range runs backwards, with its first time in 2030 and its last in 2000.
CTime32 EmptyFirstTime()
{
    return CTime32(2030, 1, 1, 0, 0, 0);
}

CTime32 EmptyLastTime()
{
    return CTime32(2000, 1, 1, 0, 0, 0);
}

} // namespace roverformat

using namespace roverformat;

// ---------------------------------------------------------------------------------------------
// Header

bool CRoverIndex::BoundariesAscend(int nCount) const
{
    // The answer is remembered by count alone, so code that changes an entry must also reset
    // m_nOrderKnownFor, or the old answer is returned.
    if (m_nOrderKnownFor == nCount)
        return m_bAscending;
    // The latest time an entry's boundaries can reach once corrected by up to an hour; 64 bits
    // keep the addition from overflowing.
    auto reach = [&](int i) { return std::max<int64_t>(m_p[i].t0.GetTime(), m_p[i].t1.GetTime()) + 3600; };
    // A boundary within an hour of the ends of the time range may wrap when corrected.
    auto nearEnd = [](CTime32 v) { return v.GetTime() < INT32_MIN + 3600 || v.GetTime() > INT32_MAX - 3600; };
    bool bAscending = true;
    for (int i = 0; i < nCount && bAscending; ++i)
        if (nearEnd(m_p[i].t0) || nearEnd(m_p[i].t1) || (i > 0 && reach(i) < reach(i - 1)))
            bAscending = false;
    m_bAscending = bAscending;
    m_nOrderKnownFor = nCount;
    return bAscending;
}

std::unique_ptr<CRoverIndexEntry[]> CRoverHeader::CopyIndex() const
{
    // make_unique zeroes the entries, so without an index the copy is still wIndexLen long and all
    // zero.
    auto entries = std::make_unique<CRoverIndexEntry[]>(wIndexLen);
    if (pIndex)
        std::copy(pIndex.get(), pIndex.get() + wIndexLen, entries.get());
    return entries;
}

void CRoverHeader::BuildFixed(int32_t nRoverId, uint16_t wIndexLen, const CRoverTimes& t, const CRoverArea& area, char* pOut)
{
    // Copies a value's raw bytes and moves on, leaving no gaps. The order of the calls below is
    // the stored layout, and pOut must have room for kFixedHeaderSize bytes.
    auto put = [&pOut](const auto& v) {
        std::memcpy(pOut, &v, sizeof v);
        pOut += sizeof v;
    };
    put(kVersion);
    put(nRoverId);
    put(t.tFirst.m_time);
    put(t.tLast.m_time);
    put(t.tFirstFuel.m_time);
    put(t.tLastFuel.m_time);
    put(area);
    put(wIndexLen);
}

QByteArray CRoverHeader::Build(const CRoverTimes& t, const CRoverArea& area, const CRoverIndexEntry* pEntries) const
{
    QByteArray out;
    out.reserve(qsizetype(pEntries ? Size() : kFixedHeaderSize));
    out.resize(qsizetype(kFixedHeaderSize));
    BuildFixed(t, area, out.data());
    // Without entries only the fixed part is returned; otherwise pEntries must hold wIndexLen
    // entries.
    if (wIndexLen && pEntries)
        out.append(reinterpret_cast<const char*>(pEntries), qsizetype(wIndexLen) * kSlotSize);
    return out;
}

CRoverArea AreaOf(const std::vector<CEpochFullData>& epochs)
{
    bool any = false;
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    for (const CEpochFullData& e : epochs)
    {
        if (!e.HasPosition())
            continue;
        auto [x, y] = e.GetLonLat();
        // The first position sets both corners, as starting from zero would stretch the area to
        // (0, 0). Positions (10, 50) and (12, 49) give corner (10, 49), width 2 and height 1.
        if (!any)
        {
            x0 = x1 = x;
            y0 = y1 = y;
            any = true;
            continue;
        }
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x);
        y1 = std::max(y1, y);
    }
    CRoverArea a;
    if (any)
        a = {x0, y0, x1 - x0, y1 - y0};
    return a;
}

// ---------------------------------------------------------------------------------------------
// Rectangles

void CRoverArea::Unite(const CRoverArea& o)
{
    if (o.IsEmpty())
        return;
    if (IsEmpty())
    {
        *this = o;
        return;
    }
    const float nx0 = std::min(x0, o.x0);
    const float ny0 = std::min(y0, o.y0);
    // Sizes have to become edges before they are compared: {0, 0, 2, 2} with {5, 1, 1, 1} has its
    // far edges at 6 and 2, giving {0, 0, 6, 2}.
    const float nx1 = std::max(x0 + cx, o.x0 + o.cx);
    const float ny1 = std::max(y0 + cy, o.y0 + o.cy);
    *this = {nx0, ny0, nx1 - nx0, ny1 - ny0};
}

// ---------------------------------------------------------------------------------------------
// Day blocks

uint32_t CRoverDayBlock::GetSize() const
{
    // The 12 bytes are the version and the two counts, 4 each. This must match what Serialize
    // stores.
    return uint32_t(12 + sizeof(CEpochFullData) * aEpochs.size() + sizeof(CRoverFuelLevelItem) * aFuels.size());
}

void CRoverDayBlock::Serialize(CQelArchive& ar)
{
    // Cleared by ToBytes too, which only fills memory, so the flag does not tell whether the bytes
    // reached a file.
    bModified = false;
    if (ar.IsStoring())
    {
        ar << kBlockVersion << int32_t(aEpochs.size());
        if (!aEpochs.empty())
            ar.Write(aEpochs.data(), aEpochs.size() * sizeof(CEpochFullData));
        ar << int32_t(aFuels.size());
        if (!aFuels.empty())
            ar.Write(aFuels.data(), aFuels.size() * sizeof(CRoverFuelLevelItem));
        return;
    }

    aEpochs.clear();
    aFuels.clear();
    uint32_t version;
    ar >> version;
    if (version > kMaxBlockVersion)
        throw CFileException(CFileException::accessDenied, 0, QStringLiteral("CGpsRoverFile::c_dwVersion > 1000"));
    int32_t n;
    ar >> n;
    // A negative count has to be refused before the cast to size_t, which would make it enormous.
    if (n < 0)
        throw CArchiveException(CArchiveException::badIndex, QStringLiteral("negative record count %1").arg(n));
    // Comes before the resize, so that a count refused here takes no memory.
    ar.CheckCount(uint64_t(n), sizeof(CEpochFullData));
    aEpochs.resize(size_t(n));
    if (n > 0)
        ar.ReadExact(aEpochs.data(), size_t(n) * sizeof(CEpochFullData));
    // Blocks of version 0 or 1 end after the epochs and have no fuel count; aFuels stays empty
    // from the clear above.
    if (version <= 1)
        return;
    int32_t m;
    ar >> m;
    if (m < 0)
        throw CArchiveException(CArchiveException::badIndex, QStringLiteral("negative fuel count %1").arg(m));
    ar.CheckCount(uint64_t(m), sizeof(CRoverFuelLevelItem));
    aFuels.resize(size_t(m));
    if (m > 0)
        ar.ReadExact(aFuels.data(), size_t(m) * sizeof(CRoverFuelLevelItem));
}

QByteArray CRoverDayBlock::ToBytes()
{
    CQelMemFile mem(GetSize());
    {
        CQelArchive ar(&mem, CQelArchive::store);
        Serialize(ar);
        // The archive is closed and gone before the data is taken, as it may hold back buffered
        // bytes until then.
        ar.Close();
    }
    return mem.GetData();
}
