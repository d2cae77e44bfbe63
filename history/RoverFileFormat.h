#pragma once
// The format of a vehicle's or tracker's data file: a fixed header, an index of day slots and,
// behind it, one block per day that holds data, packed in slot order.
//
// Layout, version 4 (little-endian, packed; times are 4-byte CTime32):
//   0  u32 version        4  u32 id           8  tFirstTime      12 tLastTime
//   16 tFirstFuelTime     20 tLastFuelTime    24 4 x f32 rArea   40 u16 wIndexLen
//   42 wIndexLen x 32-byte CRoverIndexEntry, then the day blocks.
// Day block, version 2: u32 version, i32 n, n x 24-byte CEpochFullData, i32 m,
//   m x 6-byte CRoverFuelLevelItem. Versions 0 and 1 have no fuel section.
// Older files: version 3 has a 26-byte header without rArea and 16-byte slots (no rArea),
// version 2 an 18-byte header without fuel times, version 1 (and 0) that header and blocks of
// 20-byte records (t, lat, lon, pt). They are converted to version 4 when opened.
// Archives have the same format; their slots 200 to 399 hold no block.

#include "core/Time32.h"
#include "history/EpochFullData.h"
#include "history/RoverMapDataItem.h"

#include <QByteArray>
#include <cstdint>
#include <memory>
#include <vector>

class CQelArchive;
class CRoverDiskFile;

namespace roverformat {

constexpr uint32_t kVersion = 4;
constexpr uint16_t kIndexLen = 400;          // slots of a file this program creates
constexpr uint32_t kFixedHeaderSize = 42;    // version 4
constexpr uint32_t kFixedHeaderSizeV3 = 26;  // version 3: no rArea
constexpr uint32_t kFixedHeaderSizeV2 = 18;  // versions 0 to 2: no fuel times either
constexpr uint32_t kSlotSize = 32;
constexpr uint32_t kSlotSizeV3 = 16;         // versions 0 to 3: no rArea
constexpr uint32_t kBlockVersion = 2;
constexpr uint32_t kMaxBlockVersion = 1000;
constexpr uint32_t kBlockHeadSize = 12;      // version, record count, sample count
constexpr uint32_t kOldRecordSize = 20;      // records of file versions 0 and 1
constexpr int kShiftDays = 200;              // days a window shift moves on
constexpr int32_t kDaySeconds = 86400;
constexpr int32_t kHalfWindowSeconds = 17280000;  // 200 days
constexpr int kFarFutureDays = 600;

// The fixed header size of a file version.
constexpr uint32_t FixedHeaderSize(uint32_t version)
{
    return version >= 4 ? kFixedHeaderSize : version >= 3 ? kFixedHeaderSizeV3 : kFixedHeaderSizeV2;
}
constexpr uint32_t SlotSize(uint32_t version)
{
    return version >= 4 ? kSlotSize : kSlotSizeV3;
}

// t moved back onto midnight when a daylight-saving change left it at 23:00 or 01:00.
CTime32 CorrectBoundary(CTime32 t);
// While one lives on a thread, CorrectBoundary there reuses its last answers: a poll asks for
// the same midnights of thousands of files, and each answer takes a local-time conversion
// under the C library's lock. The time zone must not change meanwhile (a step of the UI
// thread's, say). Scopes nest; the innermost answers.
class CBoundaryMemo
{
public:
    CBoundaryMemo();
    ~CBoundaryMemo();
    CBoundaryMemo(const CBoundaryMemo&) = delete;
    CBoundaryMemo& operator=(const CBoundaryMemo&) = delete;
    bool Find(int32_t t, int32_t& corrected) const;
    void Keep(int32_t t, int32_t corrected);

private:
    static constexpr int c_nKept = 4;  // the midnights of a batch across two days, and room
    CBoundaryMemo* m_pOuter;
    int32_t m_aTimes[c_nKept] = {};
    int32_t m_aCorrected[c_nKept] = {};
    int m_nKept = 0;
    int m_nNext = 0;
};

// The next day boundary: +86,400 s, moved back onto midnight across a DST change.
CTime32 NextDayBoundary(CTime32 t);
// The empty header times: 2030-01-01 and 2000-01-01, 00:00 local time.
CTime32 EmptyFirstTime();
CTime32 EmptyLastTime();

} // namespace roverformat

#pragma pack(push, 1)

// x0, y0, width, height in degrees (x longitude, y latitude); all zero while empty.
struct CRoverArea
{
    float x0 = 0;
    float y0 = 0;
    float cx = 0;
    float cy = 0;

    bool IsEmpty() const { return x0 == 0 && y0 == 0 && cx == 0 && cy == 0; }
    // Grows the rectangle to hold (x, y); an empty one becomes (x, y, 0, 0).
    void Widen(float x, float y)
    {
        if (IsEmpty())
        {
            *this = {x, y, 0, 0};
            return;
        }
        if (x < x0)
        {
            cx += x0 - x;
            x0 = x;
        }
        else if (x - x0 > cx)
            cx = x - x0;
        if (y < y0)
        {
            cy += y0 - y;
            y0 = y;
        }
        else if (y - y0 > cy)
            cy = y - y0;
    }
    // Grows the rectangle to hold another non-empty one.
    void Unite(const CRoverArea& other);
    bool operator==(const CRoverArea&) const = default;
};
static_assert(sizeof(CRoverArea) == 16);

// One day slot, 32 bytes. It holds a block only when dwPos and dwLen are both non-zero.
struct CRoverIndexEntry
{
    CTime32 t0;       // local midnight starting the day
    CTime32 t1;       // start of the next day
    uint32_t dwPos = 0;
    uint32_t dwLen = 0;
    CRoverArea rArea; // positions of this day

    bool HasBlock() const { return dwPos != 0 && dwLen != 0; }
    // t0 and t1 moved back onto midnight when a daylight-saving change left them at
    // 23:00 or 01:00.
    CTime32 GetT0() const { return roverformat::CorrectBoundary(t0); }
    CTime32 GetT1() const { return roverformat::CorrectBoundary(t1); }
    bool Contains(CTime32 t) const { return GetT0() <= t && t < GetT1(); }
};
static_assert(sizeof(CRoverIndexEntry) == 32);

#pragma pack(pop)

// The day slots held in memory, owned like a unique_ptr to an array. It remembers whether the
// slots' raw boundaries ascend (what the slot search needs to know before it may bisect), so
// that the first search of each day does not walk all the slots again: a file's slots change
// only when they are replaced as a whole, which forgets it, or read again in place, after
// which the reader calls SlotsChanged.
class CRoverIndex
{
public:
    CRoverIndex() = default;
    CRoverIndex(CRoverIndex&& other) noexcept { *this = std::move(other); }
    CRoverIndex& operator=(CRoverIndex&& other) noexcept
    {
        m_p = std::move(other.m_p);
        m_nOrderKnownFor = other.m_nOrderKnownFor;
        m_bAscending = other.m_bAscending;
        ++m_nGeneration;
        other.SlotsChanged();
        return *this;
    }
    CRoverIndex& operator=(std::unique_ptr<CRoverIndexEntry[]>&& p) noexcept
    {
        m_p = std::move(p);
        SlotsChanged();
        return *this;
    }
    void reset() noexcept
    {
        m_p.reset();
        SlotsChanged();
    }
    CRoverIndexEntry* get() const noexcept { return m_p.get(); }
    CRoverIndexEntry& operator[](size_t i) const { return m_p[i]; }
    explicit operator bool() const noexcept { return bool(m_p); }

    // The slots' times were written in place.
    void SlotsChanged() noexcept
    {
        m_nOrderKnownFor = -1;
        ++m_nGeneration;
    }
    // Changes with every replacement of the slots and every SlotsChanged: what was copied of
    // them under the same generation is still what they hold, but for what the copier keeps
    // up itself.
    uint32_t Generation() const noexcept { return m_nGeneration; }
    // Whether the raw boundaries of the first nCount slots ascend without coming within an
    // hour of the ends of the time range; worked out once for a count.
    bool BoundariesAscend(int nCount) const;

private:
    std::unique_ptr<CRoverIndexEntry[]> m_p;
    mutable int m_nOrderKnownFor = -1;  // the count m_bAscending holds for, -1: none
    mutable bool m_bAscending = false;
    uint32_t m_nGeneration = 1;
};

// The four times of the header.
struct CRoverTimes
{
    CTime32 tFirst = roverformat::EmptyFirstTime();
    CTime32 tLast = roverformat::EmptyLastTime();
    CTime32 tFirstFuel = roverformat::EmptyFirstTime();
    CTime32 tLastFuel = roverformat::EmptyLastTime();
};

// The header and index of a data file as held in memory.
struct CRoverHeader
{
    int32_t nRoverId = 0;
    CRoverTimes times;
    CRoverArea rArea;
    uint16_t wIndexLen = 0;
    CRoverIndex pIndex;  // null until opened

    uint32_t Size() const { return roverformat::kFixedHeaderSize + roverformat::kSlotSize * wIndexLen; }
    std::unique_ptr<CRoverIndexEntry[]> CopyIndex() const;
    // The version-4 bytes of this header with other times, area and slots (wIndexLen of them;
    // pEntries nullptr: the fixed part only).
    QByteArray Build(const CRoverTimes& t, const CRoverArea& area, const CRoverIndexEntry* pEntries) const;
    // The fixed part alone, into kFixedHeaderSize bytes at pOut.
    void BuildFixed(const CRoverTimes& t, const CRoverArea& area, char* pOut) const
    {
        BuildFixed(nRoverId, wIndexLen, t, area, pOut);
    }
    static void BuildFixed(int32_t nRoverId, uint16_t wIndexLen, const CRoverTimes& t, const CRoverArea& area, char* pOut);
};

// The block lies behind the header and inside the file.
inline bool BlockInFile(const CRoverIndexEntry& ie, uint64_t nHeaderSize, uint64_t nFileLength)
{
    return ie.dwPos >= nHeaderSize && uint64_t(ie.dwPos) + ie.dwLen <= nFileLength;
}

// The area of the records that have a position; empty when none has.
CRoverArea AreaOf(const std::vector<CEpochFullData>& epochs);

// One day block in memory, owned by the facade's cache or by the operation that created it.
// Of the heap's plain alignment: every vehicle makes one as its first records of a day arrive,
// and an over-aligned allocation takes the allocator's slow path (at 5,000 vehicles it cost the
// poll after midnight more than a save round gained from it).
class CRoverDayBlock
{
public:
    int32_t iEntry = -1;
    std::vector<CEpochFullData> aEpochs;       // in arrival order
    std::vector<CRoverFuelLevelItem> aFuels;
    bool bModified = false;  // differs from its stored form
    bool bKeep = false;      // keep-loaded flag, see CGpsRoverFile::LockCache
    bool bLeft = false;      // the append path moved on to another day: dropped once saved
    // The stored block could not be read (an I/O failure, not damage): it is read again
    // before a save may write this day, so it is never written over unread.
    bool bUnread = false;
    // The stored block is damaged: memory holds the records (and, behind all of them, the
    // samples) read whole before the damage, in time order inside the day.
    bool bDamaged = false;
    // Of a damaged block: its records from this time on are lost (the slot's start when none
    // was read whole, its end when every record was and only samples are lost).
    CTime32 tLostFrom;
    // The record and sample counts of the stored block while memory holds exactly its records
    // followed by appended ones (a version-2 block read whole, or one this program saved);
    // -1 when unknown. A save may then write only what was appended.
    int32_t nStoredEpochs = -1;
    int32_t nStoredFuels = -1;
    // Its slot (place and area) as the data file's owner last read or wrote it, while
    // nSlotFor is the index's generation: the periodic save hands the block out without
    // touching the index, whose slots lie apart from everything else a save round reads.
    CRoverIndexEntry slot;
    uint32_t nSlotFor = 0;

    // The slot's day, as GetT0/GetT1 give it.
    CTime32 t0;
    CTime32 t1;
    bool Contains(CTime32 t) const { return iEntry >= 0 && t0 <= t && t < t1; }
    // The middle of the slot's day: its date in any reader's zone within twelve hours of the
    // writer's.
    CTime32 Middle() const { return CTime32(int32_t(t0.GetTime() + (int64_t(t1.GetTime()) - t0.GetTime()) / 2)); }

    // 12 + 24 x records + 6 x samples.
    uint32_t GetSize() const;
    // Loading reads a block of versions 0 to 1000 (counts checked against the bytes);
    // storing writes version 2. Either clears bModified. A version above 1000 raises
    // CFileException(accessDenied) "CGpsRoverFile::c_dwVersion > 1000", short or negative
    // counts CArchiveException.
    void Serialize(CQelArchive& ar);
    QByteArray ToBytes();
    // Reads the slot's block from an open file (the block must lie inside the file behind
    // the header of nHeaderSize bytes) and parses it. False on failure, logged with the
    // caller's name, or handed to *pstrWhy when given; bUnread tells an I/O failure from a
    // damaged block (bDamaged), which keeps what lies whole before the damage (tLostFrom).
    // (RoverFileReader.cpp)
    bool Load(CRoverDiskFile& file, const CRoverIndexEntry& ie, uint64_t nHeaderSize, const char* pszName,
              QString* pstrWhy = nullptr);
    // The record count of the slot's stored block, read without loading the block; 0 (logged)
    // when it cannot be read or its count does not fit it. A block version above 1000 raises
    // CFileException as Serialize does. (RoverFileReader.cpp)
    static int32_t getEpochsNum(CRoverDiskFile& file, const CRoverIndexEntry& ie);
    // Replaces samples with the block's samples of a fuel channel: for channel 0 or 1 its
    // stored samples when it has any, else (and for channels 2 to 5) its records of the
    // channel's fuel kind, as time and level.
    void GetFuelSamples(std::vector<CRoverFuelLevelItem>& samples, int nChannel) const;
};
