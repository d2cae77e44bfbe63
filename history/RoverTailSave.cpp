#include "history/RoverJournal.h"
#include "history/RoverRoundJournalRegistry.h"

#include "history/RoverJournalIo.h"

#include <QFileInfo>
#include <algorithm>
#include <cstring>

using namespace roverjournal;

namespace {

constexpr size_t kRoundChunk = 128;  // saves of a round whose descriptors are open at once

} // namespace

static void RunTailSaveChunk(const std::vector<std::shared_ptr<CRoverTailSave>>& saves, size_t nFrom, size_t nTo);

bool CRoverTailSave::Locate(uint64_t nLength)
{
    if (!pIndex || parts.empty())
        return false;
    const int iFirst = parts.front().iSlot;
    for (qsizetype k = 0; k < parts.size(); ++k)
        if (parts[k].iSlot < 0 || parts[k].iSlot >= nSlots || (k > 0 && (parts[k].iSlot <= parts[k - 1].iSlot || !parts[k].bNew)))
            return false;
    // The first part's block is the file's last: a grown one grows in place, the new ones follow.
    for (int i = iFirst + 1; i < nSlots; ++i)
        if (pIndex[i].HasBlock())
            return false;
    uint64_t nEnd = nHeaderSize;
    if (!parts.front().bNew)
    {
        if (nLength != nExpectedLength)
            return false;
        nEnd = uint64_t(parts.front().dwPos) + parts.front().dwLen;
    }
    else
    {
        for (int i = 0; i < iFirst; ++i)
            if (pIndex[i].HasBlock())
                nEnd = std::max<uint64_t>(nEnd, uint64_t(pIndex[i].dwPos) + pIndex[i].dwLen);
        if (nLength != nEnd)
            return false;
        nExpectedLength = nEnd;
    }
    for (CPart& part : parts)
    {
        if (!part.bNew)
            continue;
        if (nEnd + part.dwLen > UINT32_MAX || part.iBlockWrite < 0 || part.iSlotWrite < 0 ||
            size_t(std::max(part.iBlockWrite, part.iSlotWrite)) >= writes.size())
            return false;
        part.dwPos = uint32_t(nEnd);
        writes[size_t(part.iBlockWrite)].nPos = nEnd;
        CRoverIndexEntry entry;
        QByteArray& slot = writes[size_t(part.iSlotWrite)].bytes;
        if (slot.size() != qsizetype(sizeof entry))
            return false;
        std::memcpy(&entry, slot.constData(), sizeof entry);
        entry.dwPos = part.dwPos;
        std::memcpy(slot.data(), &entry, sizeof entry);
        nEnd += part.dwLen;
    }
    nNewLength = nEnd;
    return true;
}

bool CRoverTailSave::Build()
{
    if (bBuilt)
        return pJournal != nullptr;
    bBuilt = true;
    pJournal = nullptr;
    if (!pJournalSlot || (!*pJournalSlot && !(pJournals && *pJournals)))
        return false;
    if (!*pJournalSlot)
        *pJournalSlot = (*pJournals)->MakeJournal(*pDataPath);
    pJournal = pJournalSlot->get();
    nExpectedLength = 0;
    // The bytes of every write, so that the buffer is allocated once.
    size_t nTotal = roverformat::kFixedHeaderSize + roverformat::kSlotSize * size_t(parts.size());
    for (const CPart& part : parts)
        nTotal += part.bNew ? part.dwLen
                            : (part.nEpochs != part.nStoredEpochs ? 4 : 0) +
                                  size_t(part.nEpochs - part.nStoredEpochs) * sizeof(CEpochFullData) + 4 +
                                  size_t(part.nFuels) * sizeof(CRoverFuelLevelItem);
    writes.clear();
    buffer.resize(0);
    buffer.reserve(qsizetype(nTotal));
    std::vector<std::pair<uint64_t, qsizetype>> starts;  // each write's place and first byte
    starts.reserve(1 + 3 * size_t(parts.size()));
    auto begin = [&](uint64_t nPos) {
        starts.emplace_back(nPos, buffer.size());
        return int(starts.size() - 1);
    };
    auto add = [&](const void* p, size_t len) {
        if (len > 0)
            buffer.append(static_cast<const char*>(p), qsizetype(len));
    };
    for (CPart& part : parts)
    {
        const int32_t n = part.nEpochs, m = part.nFuels;
        if (!part.bNew)
        {
            // The record count, then everything from the old sample count on: the appended
            // records, the sample count and every sample.
            const uint64_t nPos = part.entry.dwPos;
            if (n != part.nStoredEpochs)
            {
                begin(nPos + 4);
                add(&n, 4);
            }
            begin(nPos + 8 + uint64_t(part.nStoredEpochs) * sizeof(CEpochFullData));
            add(part.pEpochs + part.nStoredEpochs, size_t(n - part.nStoredEpochs) * sizeof(CEpochFullData));
            add(&m, 4);
            add(part.pFuels, size_t(m) * sizeof(CRoverFuelLevelItem));
            nExpectedLength = nPos + part.entry.dwLen;
        }
        else
        {
            // The whole block, placed by Locate.
            const uint32_t version = roverformat::kBlockVersion;
            part.iBlockWrite = begin(0);
            add(&version, 4);
            add(&n, 4);
            add(part.pEpochs, size_t(n) * sizeof(CEpochFullData));
            add(&m, 4);
            add(part.pFuels, size_t(m) * sizeof(CRoverFuelLevelItem));
        }
        if (n > 0)
        {
            times.tFirst = std::min(times.tFirst, part.pEpochs[0].GetTime());
            times.tLast = std::max(times.tLast, part.pEpochs[n - 1].GetTime());
        }
        if (m > 0)
        {
            times.tFirstFuel = std::min(times.tFirstFuel, part.pFuels[0].GetTime());
            times.tLastFuel = std::max(times.tLastFuel, part.pFuels[m - 1].GetTime());
        }
    }
    // The header's fixed part (times, area), then each block's slot.
    begin(0);
    buffer.resize(buffer.size() + qsizetype(roverformat::kFixedHeaderSize));
    CRoverHeader::BuildFixed(nRoverId, uint16_t(nSlots), times, area,
                             buffer.data() + buffer.size() - roverformat::kFixedHeaderSize);
    for (CPart& part : parts)
    {
        CRoverIndexEntry entry = part.entry;
        entry.dwPos = part.dwPos;
        entry.dwLen = part.dwLen;
        part.iSlotWrite = begin(roverformat::kFixedHeaderSize + uint64_t(part.iSlot) * roverformat::kSlotSize);
        add(&entry, sizeof entry);
    }
    // A grown block's place is known; Locate places the new ones behind it.
    uint64_t nEnd = nExpectedLength;
    for (const CPart& part : parts)
        nEnd = part.bNew ? nEnd + part.dwLen : uint64_t(part.dwPos) + part.dwLen;
    nNewLength = nEnd;
    // The views are made once the buffer is whole.
    writes.reserve(starts.size());
    for (size_t i = 0; i < starts.size(); ++i)
    {
        const qsizetype to = i + 1 < starts.size() ? starts[i + 1].second : buffer.size();
        writes.push_back({starts[i].first, QByteArray::fromRawData(buffer.constData() + starts[i].second, to - starts[i].second)});
    }
    return true;
}

void CRoverTailSave::Reset()
{
    // The rest is set by every hand-over, or where the save is built.
    bBuilt = false;
    parts.clear();
    // Nobody else holds the object now.
    m_result.store(pending, std::memory_order_relaxed);
}

void CRoverTailSave::Finish(EResult result)
{
    // The writes are done with: they are let go here, on the thread that carried the save out,
    // not by the owner when it hands its next save out.
    writes.clear();
    m_result.store(result, std::memory_order_release);
    m_result.notify_all();
}

CRoverTailSave::EResult CRoverTailSave::Wait()
{
    int result = m_result.load(std::memory_order_acquire);
    while (result == pending)
    {
        m_result.wait(pending, std::memory_order_acquire);
        result = m_result.load(std::memory_order_acquire);
    }
    return EResult(result);
}

void RunTailSaves(const std::vector<std::shared_ptr<CRoverTailSave>>& saves)
{
    for (size_t i = 0; i < saves.size(); i += kRoundChunk)
        RunTailSaveChunk(saves, i, std::min(saves.size(), i + kRoundChunk));
}


static void RunTailSaveChunk(const std::vector<std::shared_ptr<CRoverTailSave>>& saves, size_t nFrom, size_t nTo)
{
    for (size_t i = nFrom; i < nTo; ++i)
    {
        CRoverTailSave* p = saves[i].get();
        if (!p->Build())
        {
            p->Finish(CRoverTailSave::refused);
            continue;
        }
        CRoverJournal& j = *p->pJournal;
        if (j.RoundPending())
        {
            j.RoundJournal()->Save({p});
            continue;
        }
        uint64_t nLength = 0;
        // A record no replay could read whole: the whole writer saves the file.
        if (!FitsReplay(RecordSize(nullptr, p->writes), j.Limits().nMaxJournal) || !j.DataLength(nLength) ||
            !p->Locate(nLength))
            p->Finish(CRoverTailSave::refused);
        else
        {
            const bool ok = j.Append(p->writes, p->nNewLength) && j.MakeDurable() && j.Apply(p->writes);
            p->Finish(ok ? CRoverTailSave::saved : CRoverTailSave::failed);
        }
    }
}

bool RunRoundSaves(const std::vector<std::shared_ptr<CRoverTailSave>>& saves, bool bFlushFileSystem)
{
    std::vector<CRoverTailSave*> built;
    built.reserve(saves.size());
    for (const auto& p : saves)
        if (p->Build())
            built.push_back(p.get());
        else
            p->Finish(CRoverTailSave::refused);
    // The saves by their folders' round journals (the files of a round mostly share one).
    struct CFolder
    {
        IRoundJournal* pRound;
        std::vector<CRoverTailSave*> saves;
    };
    std::vector<CFolder> folders;
    for (CRoverTailSave* p : built)
    {
        IRoundJournal* pRound = p->pJournal->FolderRound().get();
        auto it = std::find_if(folders.begin(), folders.end(), [&](const CFolder& f) { return f.pRound == pRound; });
        if (it == folders.end())
            it = folders.insert(folders.end(), {pRound, {}});
        it->saves.push_back(p);
    }
    bool bFlushed = !folders.empty();
    for (const CFolder& f : folders)
        bFlushed = f.pRound->Save(f.saves, bFlushFileSystem) && bFlushed;
    return bFlushed;
}
