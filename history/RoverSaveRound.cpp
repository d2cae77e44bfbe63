/*
 * Runs one save round at a time: Start collects the modified files' saves on the caller's thread,
 * a worker writes them, and FinishAll or the next Start has the files take the outcomes. A file
 * for which PrepareSave returns nothing is saved at once inside Start.
 */
#include "RoverSaveRound.h"

#include "history/GpsRoverFile.h"
#include "history/RoverJournal.h"

#include "core/Log.h"

CRoverSaveRound::~CRoverSaveRound()
{
    Wait();
}

void CRoverSaveRound::Wait()
{
    if (m_worker.joinable())
        m_worker.join();
}

int CRoverSaveRound::Start(const std::vector<CGpsRoverFile*>& files, std::function<void()> fnDone, int* pnFailed)
{
    // Comes before the rest: assigning a new thread to a joinable std::thread would end the
    // program.
    Wait();
    if (pnFailed)
        *pnFailed = 0;
    std::vector<std::shared_ptr<CRoverTailSave>> saves;
    saves.reserve(files.size());
    // The saves are handed out in the round's own objects, which lie together in blocks and are
    // kept from round to round: nobody holds them once the last round's outcomes are taken.
    if (!m_pSaves || m_pSaves.use_count() > 1)
        m_pSaves = std::make_shared<CSaves>();
    auto next = [&] {
        // The place follows the saves kept so far: index 130 is item 2 of block 2. When
        // PrepareSave returns nothing, the next file is offered the same object.
        const size_t i = saves.size(), nBlock = i / CSaves::c_nBlock;
        if (nBlock == m_pSaves->aBlocks.size())
            m_pSaves->aBlocks.push_back(std::make_unique<CRoverTailSave[]>(CSaves::c_nBlock));
        // Shares ownership of the whole set, so a save still held raises the use_count tested
        // above.
        return std::shared_ptr<CRoverTailSave>(m_pSaves, &m_pSaves->aBlocks[nBlock][i % CSaves::c_nBlock]);
    };

    for (CGpsRoverFile* pFile : files)
    {
        if (!pFile)
            continue;
        // A save of the previous round still to be taken over comes first.
        if (!pFile->FinishSave())
            LogMessage("Cannot finish the save of %s\n", pFile->GetPath().toUtf8().constData());
        if (!pFile->IsModified())
            continue;
        if (std::shared_ptr<CRoverTailSave> save = pFile->PrepareSave(next()))
            saves.push_back(std::move(save));
        else if (!pFile->Save())
        {
            LogMessage("The periodic save of %s failed; its records are kept for the next save\n",
                       pFile->GetPath().toUtf8().constData());
            if (pnFailed)
                ++*pnFailed;
        }
    }
    const int nHanded = int(saves.size());
    m_bRunning = true;
    m_worker = std::thread([this, saves = std::move(saves), fnDone = std::move(fnDone)] {
        RunRoundSaves(saves);
        // Cleared first, so fnDone sees IsRunning false. It must not call Wait or Start, which
        // would join the thread it runs on.
        m_bRunning = false;
        if (fnDone)
            fnDone();
    });
    return nHanded;
}

int CRoverSaveRound::FinishAll(const std::vector<CGpsRoverFile*>& files)
{
    int nFailed = 0;
    // A failure does not end the loop: the files after it still take their outcomes.
    for (CGpsRoverFile* pFile : files)
        if (pFile && !pFile->FinishSave())
        {
            LogMessage("The periodic save of %s failed; its records are kept for the next save\n",
                       pFile->GetPath().toUtf8().constData());
            ++nFailed;
        }
    return nFailed;
}
