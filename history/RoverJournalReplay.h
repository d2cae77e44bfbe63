#pragma once
// The replay of journals left by a crash (their bytes: RoverJournalFormat.h): a data file's own
// journal and its folder's round journal, written again into the data files they name, which
// are then flushed, and emptied.

#include "history/RoverJournalFormat.h"

#include <QString>
#include <cstdint>

// Before the data file is opened by its owner: replays a journal left by a crash into the data
// file, flushes it and removes the journal. Nothing happens while an object of this process or
// another program holds the journal. A journal whose file is gone is dropped. False (logged)
// when a journal was there but could not be applied; it is then kept for the next attempt, and
// nothing may write the file meanwhile. A replay reads no more than nMaxJournal of a journal.
bool RecoverRoverJournal(const QString& strDataPath, uint64_t nMaxJournal = roverjournal::kMaxJournal);

// For the journal's writers (RoverJournal.cpp, RoverRoundJournal.cpp) only.
namespace roverjournal {

// RecoverRoverJournal; bHeldByCaller: the caller holds the file's own journal (it is replayed
// and kept, and a round journal held by another program is a failure).
bool Recover(const QString& strDataPath, bool bHeldByCaller, uint64_t nMaxJournal);
// The file's own journal only.
bool RecoverOwn(const QString& strDataPath, bool bHeldByCaller, uint64_t nMaxJournal);
// Replays the folder's round journal into every file it names (each file's own journal first)
// and removes it. Nothing happens while this process holds it; bForWrite: false (logged) while
// another program holds it.
bool RecoverRound(const QString& strFolder, bool bForWrite, uint64_t nMaxJournal);

}  // namespace roverjournal
