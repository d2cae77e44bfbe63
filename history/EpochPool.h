#pragma once
// Memory for the records of the data files' day blocks, made between polls. A block that will
// soon outgrow its memory asks for the next; the pool's own thread makes it and maps all its
// pages once a reply is stored, and frees the memory blocks grew out of, so that the poll's
// store neither waits for the heap nor takes the page faults of fresh memory.
//
// Take, GiveBack and Ask are called on the UI thread, where the data files are written; the
// lists are under the pool's mutex, which the pool's thread takes too. The pool's thread
// touches only memory no block holds.

#include "history/EpochFullData.h"

#include <QThreadPool>
#include <cstddef>
#include <mutex>
#include <unordered_map>
#include <vector>

class CEpochPool
{
public:
    using CMemory = std::vector<CEpochFullData>;

    CEpochPool();
    ~CEpochPool();  // waits for a fill under way
    CEpochPool(const CEpochPool&) = delete;
    CEpochPool& operator=(const CEpochPool&) = delete;

    // Empty memory for at least nCapacity records: what was made for pOwner when it holds that
    // and not twice as much (which would stay unused for the day), else reserved here.
    CMemory Take(const void* pOwner, size_t nCapacity);
    // Memory a block grew out of, freed by the pool's thread.
    void GiveBack(CMemory&& a);
    // pOwner's block will grow to nCapacity records soon.
    void Ask(const void* pOwner, size_t nCapacity);
    // Starts the pool's thread on what was asked and given back since, unless it runs already.
    // Memory made for an owner that has not taken it after a few fills is freed there too.
    void Fill();

    // Waits until the pool's thread has nothing left to do.
    void WaitForFill();
    // How much memory is made and not taken, for tests.
    size_t MadeCount() const;

private:
    struct CMade
    {
        CMemory a;
        int nAge = 0;  // fills passed since it was made
    };
    // On the pool's thread, until nothing is asked or given back.
    void FillNow();
    // One pass over what was asked and given back; bAge: made memory grows a fill older.
    void FillOnce(bool bAge);

    mutable std::mutex m_mutex;
    std::unordered_map<const void*, CMade> m_made;
    std::unordered_map<const void*, size_t> m_asked;  // the capacity asked for
    std::vector<CMemory> m_givenBack;
    bool m_bFilling = false;
    QThreadPool m_thread;  // one thread; declared last, so that it is waited for first
};
