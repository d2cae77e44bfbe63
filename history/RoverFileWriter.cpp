/*
 * Rewrites a data file from its first modified day on and leaves the stored days before it where
 * they are. Save runs Plan, Write and Commit in that order: Plan fills the new index, the time
 * range, the block list and the start and end offsets, and both ways of writing only carry these
 * out. New blocks that come straight from the caller's list are written into the existing file;
 * once a stored day has to move, the whole file is built aside. The header in memory changes in
 * Commit alone, so a failure before it leaves memory describing the old file.
 */
#include "history/RoverFileWriter.h"

#include "core/Log.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <iterator>

using namespace roverformat;

namespace {

// 1 MiB bounds the memory used for moving stored bytes: a block of 2.5 MiB goes in pieces of 1, 1
// and 0.5 MiB.
constexpr size_t kCopyChunk = 1 << 20;

QByteArray Path(const QString& path)
{
    return path.toUtf8();
}

// Merges the stored records of a day with those appended while it could not be read; equal
// times keep the stored ones first.
template <typename T> void MergeByTime(std::vector<T>& appended, std::vector<T>&& stored)
{
    // Both inputs must already be in time order, and nothing is dropped: stored 10, 20 and
    // appended 20, 30 give 10, 20, 20, 30.
    std::vector<T> out;
    out.reserve(appended.size() + stored.size());
    std::merge(stored.begin(), stored.end(), appended.begin(), appended.end(), std::back_inserter(out),
               [](const T& a, const T& b) { return int32_t(a.t) < int32_t(b.t); });
    appended = std::move(out);
}

} // namespace

CRoverFileWriter::CRoverFileWriter(CRoverHeader& header, const QString& strPath, std::vector<CRoverDayBlock*> mods)
    : m_h(header), m_strPath(strPath), m_mods(std::move(mods))
{
    // Plan walks the blocks in ascending slot order and takes the front one as the first modified
    // day, so the caller's order must not reach it.
    std::stable_sort(m_mods.begin(), m_mods.end(), [](const CRoverDayBlock* a, const CRoverDayBlock* b) { return a->t0 < b->t0; });
}

bool CRoverFileWriter::Save()
{
    if (!m_h.pIndex)
        return false;
    // The file stays open beyond Plan, because WriteAside still copies stored bytes from it.
    if (!m_in.OpenFile(m_strPath, CQelDiskFile::modeRead))
    {
        LogMessage("CGpsRoverFile::Save: Cannot open %s for reading\n", Path(m_strPath).constData());
        return false;
    }
    // Plan takes m_mods.front(), so an empty list has to end here.
    if (m_mods.empty())
        return false;
    if (!Plan())
        return false;
    if (!Write())
    {
        // The new file is in place though not durable: the header in memory must describe it,
        // while the blocks stay modified for the next save.
        if (m_bSwapped)
            Commit(false);
        return false;
    }
    Commit(true);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Plan

void CRoverFileWriter::AddStored(int k, bool bParse)
{
    CRoverIndexEntry& ie = m_entries[k];
    if (!ie.HasBlock())
    {
        ie.dwPos = ie.dwLen = 0;
        return;
    }
    // WriteInPlace closes m_in before it writes, so it cannot move stored bytes; a stored day in
    // the plan's range therefore selects WriteAside.
    m_bInPlace = false;
    if (bParse)
    {
        auto fresh = std::make_unique<CRoverDayBlock>();
        fresh->iEntry = k;
        if (fresh->Load(m_in, m_h.pIndex[k], m_nHeaderSize, "CGpsRoverFile::Save"))
        {
            CRoverDayBlock* p = fresh.get();
            m_plan.push_back({k, p, std::move(fresh), 0});
            return;
        }
        // A read error is not damage: the day may still be whole on the disk. The exception ends
        // Plan before anything is written, while a block that was read but could not be loaded
        // goes on to the raw copy below.
        if (fresh->bUnread)
            throw CFileException(CFileException::genericException, EIO, m_strPath);
    }
    if (BlockInFile(ie, m_nHeaderSize, m_nFileLength))
    {
        if (bParse)
            LogMessage("CGpsRoverFile::Save: Failed to load clean intermediate block for rover %i from pos %i of "
                       "length %i. It is kept as stored.\n", m_h.nRoverId, int(ie.dwPos), int(ie.dwLen));
        m_plan.push_back({k, nullptr, nullptr, ie.dwPos});
        return;
    }
    LogMessage("CGpsRoverFile::Save: Failed to load clean intermediate block for rover %i from pos %i of length %i. "
               "It is eliminated.\n", m_h.nRoverId, int(ie.dwPos), int(ie.dwLen));
    // The day gets no place in m_plan, so the new index keeps its slot but points at no data.
    ie.dwPos = ie.dwLen = 0;
}

bool CRoverFileWriter::Plan()
{
    // Planning works on a copy; the index in memory keeps describing the stored file until Commit.
    m_entries = m_h.CopyIndex();
    m_nHeaderSize = m_h.Size();
    try
    {
        m_nFileLength = m_in.GetLength();

        // A day whose stored block could not be read is read now, before it is written over.
        for (CRoverDayBlock* b : m_mods)
        {
            if (!b->bUnread)
                continue;
            const CRoverIndexEntry& ie = m_h.pIndex[b->iEntry];
            if (ie.HasBlock())
            {
                CRoverDayBlock stored;
                stored.Load(m_in, ie, m_nHeaderSize, "CGpsRoverFile::Save");
                if (stored.bUnread)
                {
                    LogMessage("CGpsRoverFile::Save: The stored day %s of rover %i cannot be read; nothing is written\n",
                               qUtf8Printable(ie.t0.Format("%d.%m.%y")), m_h.nRoverId);
                    return false;
                }
                MergeByTime(b->aEpochs, std::move(stored.aEpochs));
                MergeByTime(b->aFuels, std::move(stored.aFuels));
            }
            // Cleared once the stored records are merged in: if this save fails later, the next
            // one must not merge them a second time.
            b->bUnread = false;
        }

        // With slots 3 and 6 modified, the plan becomes 3, 4, 5, 6: the days between are loaded
        // and serialized anew, and the loop further down adds 7 and later as raw bytes.
        int prev = -1;
        for (CRoverDayBlock* b : m_mods)
        {
            const int q = b->iEntry;
            if (prev >= 0 && prev >= q)
                LogMessage("Bad data disposition: %s (%i) >= %s (%i)\n", qUtf8Printable(m_h.pIndex[prev].t0.Format("%d.%m.%y")),
                           prev, qUtf8Printable(m_h.pIndex[q].t0.Format("%d.%m.%y")), q);
            else if (prev >= 0)
                for (int k = prev + 1; k < q; ++k)
                    AddStored(k, true);
            m_plan.push_back({q, b, nullptr, 0});
            prev = q;
        }

        // The days behind the last modified one move as they are stored.
        uint64_t tailStart = 0, tailExpected = 0;
        for (int k = prev + 1; k < m_h.wIndexLen; ++k)
        {
            if (!m_h.pIndex[k].HasBlock())
                continue;
            if (!tailStart)
                tailStart = m_h.pIndex[k].dwPos;
            tailExpected += m_h.pIndex[k].dwLen;
            AddStored(k, false);
        }
        // The days behind should fill the file to its end: with a length of 1000 and a tail from
        // 700, their lengths should add up to 300. A difference is only logged, since each day is
        // moved by its own position and length.
        if (tailStart && (m_nFileLength < tailStart || m_nFileLength - tailStart != tailExpected))
            LogMessage("CGpsRoverFile::Save: File tail %i is not as expected %i\n", int(m_nFileLength - tailStart),
                       int(tailExpected));
    }
    catch (const CFileException& e)
    {
        LogMessage("CGpsRoverFile::Save: Cannot read %s: %s\n", Path(m_strPath).constData(), qUtf8Printable(e.GetErrorMessage()));
        return false;
    }

    // Writing starts behind every stored byte of the days before the first modified one, so
    // those days are never touched.
    const int firstSlot = m_mods.front()->iEntry;
    // The greatest end counts, not the last slot's, as blocks need not lie in slot order. An end
    // past the file is capped: with a header of 500, days ending at 800 and 1200 and a file of
    // 1000, writing starts at 1000.
    m_nStart = m_nHeaderSize;
    for (int k = 0; k < firstSlot; ++k)
        if (m_entries[k].HasBlock())
            m_nStart = std::max(m_nStart, std::min(uint64_t(m_entries[k].dwPos) + m_entries[k].dwLen,
                                                   std::max(m_nFileLength, m_nHeaderSize)));

    // The range only widens from the header's values; days moved as raw bytes are not parsed and
    // add nothing to it.
    m_times = m_h.times;
    uint64_t pos = m_nStart;
    for (CPlanned& pl : m_plan)
    {
        CRoverIndexEntry& ie = m_entries[pl.iSlot];
        // GetSize must match what ToBytes yields in WriteBlocks, or the next block would overlap
        // this one or leave a gap. A raw day's old position is already in nOldPos, as dwPos is
        // replaced here.
        const uint64_t len = pl.pBlock ? pl.pBlock->GetSize() : ie.dwLen;
        ie.dwPos = uint32_t(pos);
        ie.dwLen = uint32_t(len);
        pos += len;
        if (const CRoverDayBlock* b = pl.pBlock)
        {
            if (!b->aEpochs.empty())
            {
                m_times.tFirst = std::min(m_times.tFirst, b->aEpochs.front().GetTime());
                m_times.tLast = std::max(m_times.tLast, b->aEpochs.back().GetTime());
            }
            if (!b->aFuels.empty())
            {
                m_times.tFirstFuel = std::min(m_times.tFirstFuel, b->aFuels.front().GetTime());
                m_times.tLastFuel = std::max(m_times.tLastFuel, b->aFuels.back().GetTime());
            }
        }
    }
    m_nEnd = pos;
    // Index positions have 32 bits. The casts above may have wrapped, but then m_nEnd is over the
    // limit too and the plan is given up before its entries are used.
    if (m_nEnd > UINT32_MAX)
    {
        LogMessage("CGpsRoverFile::Save: %s would grow beyond 4 GB\n", Path(m_strPath).constData());
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Write

template <class Out> void CRoverFileWriter::WriteBlocks(Out& out, uint64_t nDelta)
{
    // Blocks are serialized into copies so that a failure leaves them modified.
    std::vector<char> chunk;
    for (CPlanned& pl : m_plan)
    {
        const CRoverIndexEntry& ie = m_entries[pl.iSlot];
        if (pl.pBlock)
        {
            CRoverDayBlock copy;
            copy.aEpochs = pl.pBlock->aEpochs;
            copy.aFuels = pl.pBlock->aFuels;
            const QByteArray bytes = copy.ToBytes();
            out.WriteAt(ie.dwPos + nDelta, bytes.constData(), size_t(bytes.size()));
            continue;
        }
        uint64_t done = 0;
        while (done < ie.dwLen)
        {
            const size_t n = size_t(std::min<uint64_t>(kCopyChunk, ie.dwLen - done));
            chunk.resize(n);
            // A short read must not end up as a block with a partly stale chunk; the exception
            // makes the caller give up the new file.
            if (!m_in.ReadAt(pl.nOldPos + done, chunk.data(), n))
                throw CFileException(CFileException::endOfFile, 0, m_strPath);
            out.WriteAt(ie.dwPos + nDelta + done, chunk.data(), n);
            done += n;
        }
    }
}

bool CRoverFileWriter::Write()
{
    return m_bInPlace ? WriteInPlace() : WriteAside();
}

bool CRoverFileWriter::WriteInPlace()
{
    // No byte the stored header describes is written over, so a failure or a kill at any
    // moment leaves a readable file: the new blocks first go behind everything stored, the
    // header then points at them; only then are they copied to their place (bytes no header
    // describes any more), the header points there, and the file is cut.
    const uint64_t nFar = std::max(m_nFileLength, m_nEnd);
    // With a start of 1000, a stored length of 1500 and an end of 1700, nFar is 1700 and nDelta
    // 700. The block planned at 1000 first goes to 1700, and the far copy ends at 2400, clear of
    // both the stored bytes and the final place.
    const uint64_t nDelta = nFar - m_nStart;
    if (nFar + (m_nEnd - m_nStart) > UINT32_MAX)
    {
        LogMessage("CGpsRoverFile::Save: %s would grow beyond 4 GB\n", Path(m_strPath).constData());
        return false;
    }
    auto far = std::make_unique<CRoverIndexEntry[]>(m_h.wIndexLen);
    std::copy(m_entries.get(), m_entries.get() + m_h.wIndexLen, far.get());
    for (const CPlanned& pl : m_plan)
        far[pl.iSlot].dwPos = uint32_t(far[pl.iSlot].dwPos + nDelta);
    const QByteArray farHeader = m_h.Build(m_times, m_h.rArea, far.get());
    const QByteArray header = m_h.Build(m_times, m_h.rArea, m_entries.get());

    m_in.Close();
    CRoverDiskFile out;
    // Without modeNoTruncate the days before m_nStart, which are not written again, would be lost.
    if (!out.OpenFile(m_strPath, CQelDiskFile::modeReadWrite | CQelDiskFile::modeNoTruncate))
    {
        LogMessage("Cannot open %s for write\n", Path(m_strPath).constData());
        return false;
    }
    bool bFarInPlace = false;
    try
    {
        // Each Flush separates a step from the one relying on it: a header must not get to the
        // file ahead of the blocks it points at.
        WriteBlocks(out, nDelta);
        out.Flush();
        out.WriteAt(0, farHeader.constData(), size_t(farHeader.size()));
        out.Flush();
        bFarInPlace = true;
        WriteBlocks(out, 0);
        out.Flush();
        out.WriteAt(0, header.constData(), size_t(header.size()));
        // Cuts the far copy off, which is possible only once the header points at the final place.
        out.SetLength(m_nEnd);
        out.Flush();
        out.Close();
    }
    catch (const CFileException& e)
    {
        LogMessage("CGpsRoverFile::Save: Cannot write %s: %s\n", Path(m_strPath).constData(), qUtf8Printable(e.GetErrorMessage()));
        // The far copy is what the file's header describes: memory follows it.
        if (bFarInPlace)
        {
            m_entries = std::move(far);
            // Tells Save to commit the far index although the write failed.
            m_bSwapped = true;
        }
        return false;
    }
    return true;
}

bool CRoverFileWriter::WriteAside()
{
    // Stored days move: build the new file aside and rename it in.
    const QByteArray header = m_h.Build(m_times, m_h.rArea, m_entries.get());
    int err = 0;
    CRoverAsideFile out(m_strPath);
    if (!out.Open(&err))
    {
        LogMessage("Cannot open temporary file %s\n", Path(QFileInfo(m_strPath).absolutePath()).constData());
        return false;
    }
    try
    {
        std::vector<char> chunk;
        // The earlier days are copied byte for byte to the same offsets, so their index entries
        // stay valid. The header's own range is left out and written from the new header below.
        for (uint64_t done = m_nHeaderSize; done < m_nStart;)
        {
            const size_t n = size_t(std::min<uint64_t>(kCopyChunk, m_nStart - done));
            chunk.resize(n);
            if (!m_in.ReadAt(done, chunk.data(), n))
                throw CFileException(CFileException::endOfFile, 0, m_strPath);
            out.WriteAt(done, chunk.data(), n);
            done += n;
        }
        WriteBlocks(out);
        out.WriteAt(0, header.constData(), size_t(header.size()));
        out.SetLength(m_nEnd);
    }
    catch (const CFileException& e)
    {
        LogMessage("CGpsRoverFile::Save: Cannot write %s: %s\n", Path(out.GetAsidePath()).constData(),
                   qUtf8Printable(e.GetErrorMessage()));
        return false;
    }
    m_in.Close();
    const QString tmp = out.GetAsidePath();
    if (!out.Commit(CAtomicFile::replace, &err))
    {
        LogMessage("Cannot copy %s to %s\n", Path(tmp).constData(), Path(m_strPath).constData());
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Commit

void CRoverFileWriter::Commit(bool bSaved)
{
    // Hands the index over, so a writer serves for one save only.
    m_h.pIndex = std::move(m_entries);
    m_h.times = m_times;
    for (CRoverDayBlock* b : m_mods)
    {
        if (bSaved)
            b->bModified = false;
        // After a failed save the counts become -1 instead of sizes, and bModified stays set so
        // that the next save takes the blocks again.
        b->nStoredEpochs = bSaved ? int32_t(b->aEpochs.size()) : -1;
        b->nStoredFuels = bSaved ? int32_t(b->aFuels.size()) : -1;
    }
}
