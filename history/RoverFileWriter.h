#pragma once
// Writing the modified day blocks of a data file back, in three steps: the plan (what goes where,
// from the first modified day on), the writing, and the commit of the new header and index into
// memory once the file holds them.

#include "history/RoverDiskFile.h"
#include "history/RoverFileFormat.h"

#include <QString>
#include <memory>
#include <vector>

class CRoverFileWriter
{
public:
    // header, the path and the blocks must outlive the writer; mods are the modified blocks of
    // the caller's cache (any order).
    CRoverFileWriter(CRoverHeader& header, const QString& strPath, std::vector<CRoverDayBlock*> mods);
    CRoverFileWriter(const CRoverFileWriter&) = delete;
    CRoverFileWriter& operator=(const CRoverFileWriter&) = delete;

    // Plan, write, commit. False when nothing was modified or the file could not be read or
    // written; then the file keeps every day before the first modified one, the header in
    // memory is unchanged and the blocks stay modified.
    [[nodiscard]] bool Save();

private:
    // What goes to the file from the first modified day on, in slot order: a block from memory
    // or the stored bytes of a day (a damaged day between modified ones, the days behind).
    struct CPlanned
    {
        int iSlot;
        CRoverDayBlock* pBlock = nullptr;
        std::unique_ptr<CRoverDayBlock> own;  // an intermediate day, loaded here
        uint64_t nOldPos = 0;                 // raw bytes to move when pBlock is null
    };

    bool Plan();
    void AddStored(int k, bool bParse);
    [[nodiscard]] bool Write();
    // Writes the planned blocks at their new positions plus nDelta.
    template <class Out> void WriteBlocks(Out& out, uint64_t nDelta = 0);
    [[nodiscard]] bool WriteInPlace();
    [[nodiscard]] bool WriteAside();
    // The new header and index into memory; bSaved: the blocks are no longer modified.
    void Commit(bool bSaved);

    CRoverHeader& m_h;
    const QString m_strPath;
    std::vector<CRoverDayBlock*> m_mods;

    CRoverDiskFile m_in;
    std::vector<CPlanned> m_plan;
    std::unique_ptr<CRoverIndexEntry[]> m_entries;
    CRoverTimes m_times;
    uint64_t m_nHeaderSize = 0;
    uint64_t m_nFileLength = 0;
    uint64_t m_nStart = 0;  // where writing starts
    uint64_t m_nEnd = 0;    // the new file length
    bool m_bInPlace = true; // only days held in memory lie from the start on
    bool m_bSwapped = false; // a failed write left a new header in place
};
