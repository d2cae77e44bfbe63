#pragma once
// The periodic save of many data files without holding the owner's thread on the disk or on
// their records: the owner hands each file's save out (PrepareSave: the modified blocks' counts
// and slots, in the round's own objects, which lie together and serve every round), one worker
// thread works the writes out and carries them all out at one durability point (RunRoundSaves:
// one flush of the folder's round journal), and the owner takes each outcome into its memory
// (FinishSave) when the worker is done or when it touches the file again. A file whose save
// needs the whole writer is saved on the owner's thread.

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

class CGpsRoverFile;
struct CRoverTailSave;

class CRoverSaveRound
{
public:
    CRoverSaveRound() = default;
    CRoverSaveRound(const CRoverSaveRound&) = delete;
    CRoverSaveRound& operator=(const CRoverSaveRound&) = delete;
    // Waits for the worker.
    ~CRoverSaveRound();

    // Owner's thread. Waits for the previous round's worker first. Hands the saves of the
    // modified files to a new worker; fnDone (optional) runs on the worker when every one is
    // carried out. The files must stay alive until their FinishSave (their destructor calls
    // it). Returns the number of saves handed over; *pnFailed (optional) gets the number of
    // files saved here that failed.
    int Start(const std::vector<CGpsRoverFile*>& files, std::function<void()> fnDone = {}, int* pnFailed = nullptr);
    // Owner's thread: waits for the worker to end.
    void Wait();
    bool IsRunning() const { return m_bRunning; }

    // Owner's thread: FinishSave of every file, each failure logged; returns how many failed.
    static int FinishAll(const std::vector<CGpsRoverFile*>& files);

private:
    std::thread m_worker;
    // The objects the saves are handed out in, made as a round needs them, in blocks small
    // enough to come from memory the program has used before.
    struct CSaves
    {
        static constexpr size_t c_nBlock = 64;
        std::vector<std::unique_ptr<CRoverTailSave[]>> aBlocks;
    };
    std::shared_ptr<CSaves> m_pSaves;
    std::atomic<bool> m_bRunning{false};
};
