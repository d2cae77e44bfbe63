// Record lookups of the data file and the recalculation of stored map points.

#include "history/GpsRoverFile.h"
#include "history/MapTransform.h"
#include "history/RoverDiskFile.h"
#include "history/RoverFileHelpers.h"

#include "core/IProgress.h"
#include "core/Log.h"
#include "core/QelArchive.h"

#include <QCursor>
#include <QGuiApplication>
#include <algorithm>

#include <cstddef>
#include <cstring>

using namespace roverfile;

namespace {

// Clears the keep-loaded flags however the walk ends.
class CCacheLock
{
public:
    // The constructor sets the flags at once, so an object of this class must stay in scope for
    // the whole walk.
    explicit CCacheLock(CGpsRoverFile& file) : m_file(file) { m_file.LockCache(true); }
    ~CCacheLock() { m_file.LockCache(false); }
    CCacheLock(const CCacheLock&) = delete;
    CCacheLock& operator=(const CCacheLock&) = delete;

private:
    CGpsRoverFile& m_file;
};

// Blocks are read and written with this stride, so a change to the layout of CEpochFullData
// changes how stored files are read.
constexpr size_t kRecordSize = sizeof(CEpochFullData);

} // namespace

// Asks for the block covering the header's last time and takes its final record; without a block,
// or with an empty one, the result is false and epoch keeps its old value.
bool CGpsRoverFile::GetLastEpoch(CEpochFullData& epoch)
{
    CCachedData* cd = GetCachedData(m_h.times.tLast);
    if (!cd)
        return false;
    const bool bFound = !cd->aEpochs.empty();
    if (bFound)
        epoch = cd->aEpochs.back();
    // The record is copied out above, before the block is given back.
    FreeBlock(cd);
    return bFound;
}

bool CGpsRoverFile::GetLastPosition(CEpochFullData& epoch)
{
    CCacheLock lock(*this);
    if (!m_h.pIndex)
        return false;
    // The slot that holds the last record by the slots' stored times: the reader's corrected
    // boundaries of a file written in another zone may give the day before, whose records are
    // older. Then slot by slot backwards, one stored day a step.
    const CTime32 tLast = m_h.times.tLast;
    // With slots starting at 100, 200 and 300 and a last time of 250, the search stops at the
    // second. If every slot starts later, nFrom ends at -1, the loop below does not run and the
    // result is false.
    int nFrom = m_h.wIndexLen - 1;
    while (nFrom >= 0 && m_h.pIndex[nFrom].t0 > tLast)
        --nFrom;
    for (int k = nFrom; k >= 0; --k)
    {
        CCachedData* pData = GetSlotData(k);
        bool bFound = false;
        // Newest first, which relies on the records of a block lying in time order.
        for (auto it = pData->aEpochs.rbegin(); it != pData->aEpochs.rend(); ++it)
            if (it->HasPosition())
            {
                epoch = *it;
                bFound = true;
                break;
            }
        FreeBlock(pData);
        if (bFound)
            return true;
    }
    return false;
}

// The result is one flat list, not one per day. It is emptied even when there is no index, and
// both ends of the period are included.
void CGpsRoverFile::SplitByDay(CTime32 tBegin, CTime32 tEnd, std::vector<CEpochFullData>& aEpochs)
{
    CCacheLock lock(*this);
    CBusyScope wait;
    aEpochs.clear();
    if (!m_h.pIndex)
        return;
    // By the slots' stored times, so that a file written in another zone is read whole. An empty
    // period holds nothing.
    if (tBegin < tEnd)
        WalkDays(tBegin, tEnd, [&](const CDayRun& day) {
        const CCachedData* cd = day.pBlock;
        // The first and last record decide for the whole block, as its records are in time order.
        // For the period 100 to 200, a block spanning 110 to 190 is copied whole, while one
        // spanning 90 to 150 is filtered record by record.
        if (!cd->aEpochs.empty() && cd->aEpochs.front().GetTime() >= tBegin && cd->aEpochs.back().GetTime() <= tEnd)
            aEpochs.insert(aEpochs.end(), cd->aEpochs.begin(), cd->aEpochs.end());
        else
            for (const CEpochFullData& e : cd->aEpochs)
                if (e.GetTime() >= tBegin && e.GetTime() <= tEnd)
                    aEpochs.push_back(e);
        return true;
    });
    ReleaseCache();
}

// Appends to aFrags without clearing it. A single slot without a block is bridged and two in a row
// end a fragment: data, empty, data, empty, empty, data gives two fragments, the first covering
// three slots.
void CGpsRoverFile::GetDataFragments(const QString& strLabel, std::vector<CContDataFrag>& aFrags)
{
    CCacheLock lock(*this);
    if (!m_h.pIndex)
        return;
    CRoverDiskFile file;
    int err = 0;
    if (!file.OpenFile(ReadPath(), CQelDiskFile::modeRead, &err))
    {
        LogMessage("Cannot open %s: %i\n", Path(m_strFileName).constData(), err);
        return;
    }
    bool bOpen = false;
    int nGap = 0;
    CContDataFrag frag;
    frag.strLabel = strLabel;
    for (int i = 0; i < m_h.wIndexLen; ++i)
    {
        const CIndexEntry& ie = m_h.pIndex[i];
        if (ie.HasBlock())
        {
            nGap = 0;
            if (!bOpen)
            {
                frag.tBegin = ie.GetT0();
                bOpen = true;
            }
            try
            {
                frag.nEpochs += CCachedData::getEpochsNum(file, ie);
            }
            catch (const CFileException& e)
            {
                // A block of an unknown version: its records are not counted.
                LogMessage("CCachedData::getEpochsNum : File exception '%s'\n", qUtf8Printable(e.m_strFileName));
            }
            // Reached also when the count above failed, so such a block still extends the
            // fragment. T1 is taken as exclusive, hence the second less.
            frag.tEnd = ie.GetT1() - CTimeSpan32(1);
            continue;
        }
        // Gaps count only while a fragment is open. Its end stays at the last slot that had a
        // block.
        if (bOpen && ++nGap > 1)
        {
            aFrags.push_back(frag);
            bOpen = false;
            frag.nEpochs = 0;
        }
    }
    if (bOpen)
        aFrags.push_back(frag);
    file.Close();
    ReleaseCache();
}

// Rewrites the map points in place, block by block, leaving block positions and lengths as they
// were. The count in pnBytes is added to, not reset, so progress can run on over several calls.
bool CGpsRoverFile::RecalcMapCoords(IMapTransform& transform, IProgress* pProgress, uint64_t* pnBytes, CTime32 tSince)
{
    if (!m_h.pIndex || m_bReadOnly)
        return false;
    IProgress& progress = pProgress ? *pProgress : theProgressStub();
    uint64_t nBytesLocal = 0;
    uint64_t& nBytes = pnBytes ? *pnBytes : nBytesLocal;

    // Records left unsaved would later be written back with their old map points.
    if (std::any_of(m_cds.begin(), m_cds.end(), [](const auto& p) { return p->bModified; }) && !Save())
        return false;
    // Cached blocks still carry the old map points and must not outlive the rewrite.
    LockCache(false);
    ReleaseCache();
    // A journal record left for replay could later put old bytes over the points written below.
    if (!CloseJournal())
        return false;

    CRoverDiskFile file;
    if (!file.OpenFile(m_strFileName, CQelDiskFile::modeReadWrite | CQelDiskFile::modeNoTruncate))
        return false;
    progress.SetText("Уточняются и пересчитываются траектории ... %lu", (unsigned long)uint32_t(m_h.nRoverId));

    const CGeoTriangle* pHint = nullptr;
    bool bFirst = true;
    try
    {
        const uint64_t headerSize = GetHeaderSize();
        const uint64_t fileLength = file.GetLength();
        QByteArray block;
        for (int i = 0; i < m_h.wIndexLen; ++i)
        {
            const CIndexEntry& ie = m_h.pIndex[i];
            // Whole slots are skipped here; a slot that straddles tSince is read, and its records
            // are checked one by one.
            if (!ie.HasBlock() || ie.GetT1() < tSince)
                continue;
            // A damaged index must not make this write outside its block.
            if (!BlockInFile(ie, headerSize, fileLength) || ie.dwLen < 8)
            {
                LogMessage("CGpsRoverFile::RecalcMapCoords: block %i of %s at pos %u of length %u lies outside the file\n", i,
                           Path(m_strFileName).constData(), ie.dwPos, ie.dwLen);
                continue;
            }
            block.resize(qsizetype(ie.dwLen));
            if (!file.ReadAt(ie.dwPos, block.data(), ie.dwLen))
                throw CFileException(CFileException::endOfFile, 0, m_strFileName);
            int32_t n;
            std::memcpy(&n, block.constData() + 4, 4);
            // Eight bytes precede the records, the count in the second four. A count of 12 in a
            // block with room for 10 gives 10, and a negative one gives none. The length check
            // above keeps this subtraction from wrapping.
            const uint64_t nFit = (ie.dwLen - 8) / kRecordSize;
            const uint64_t nRecords = n < 0 ? 0 : std::min<uint64_t>(uint64_t(n), nFit);

            // Records without a position take the point of the last one before them in the same
            // block; each block starts afresh with a default point.
            CEpochFullData::CPoint carried;
            bool bChanged = false;
            for (uint64_t k = 0; k < nRecords; ++k)
            {
                char* p = block.data() + 8 + k * kRecordSize;
                CEpochFullData e;
                std::memcpy(&e, p, kRecordSize);
                if (e.GetTime() < tSince)
                    continue;
                if (e.HasPosition())
                {
                    auto [lon, lat] = e.GetLonLat();
                    transform.Transform(lon, lat, m_h.nRoverId, pHint, e.pt.x, e.pt.y);
                    carried = e.pt;
                }
                else
                    e.pt = carried;
                // Only the point's bytes go back, so the rest of the record stays exactly as read.
                std::memcpy(p + offsetof(CEpochFullData, pt), &e.pt, sizeof e.pt);
                bChanged = true;
                if (k % 100 == 0)
                    progress.PeekAndPump(false);
            }
            if (bChanged)
                file.WriteAt(ie.dwPos, block.constData(), size_t(block.size()));

            // The first block handled also counts all that lies before it: at position 4096 with
            // length 1024 the total becomes 5120, shown as 5.
            if (bFirst)
            {
                nBytes += ie.dwPos;
                bFirst = false;
            }
            nBytes += ie.dwLen;
            progress.SetPos(int(nBytes / 1024));
            progress.PeekAndPump(false);
        }
        file.Flush();
        file.Close();
    }
    catch (const CFileException& e)
    {
        // Blocks written before the failure keep their new points.
        LogMessage("CGpsRoverFile::RecalcMapCoords: %s\n", qUtf8Printable(e.GetErrorMessage()));
        return false;
    }
    return true;
}
