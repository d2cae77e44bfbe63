#pragma once
// What the journals of a store's data files share: the round journals, one per folder (a second
// one of a folder would find the journal locked by the first), the journals' limits and how many
// keep their descriptors open. The data files' store owns it and hands it to each data file
// (CGpsRoverFile::SetJournals), whose journals it makes; every file of a folder that takes part
// in rounds has the same one. A data file without one saves without a journal.

#include "history/RoverJournal.h"

#include <QString>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class CRoverRoundJournal;

class CRoverRoundJournalRegistry
{
public:
    // limits: fixed for the registry's life (tests lower them).
    explicit CRoverRoundJournalRegistry(const CRoverJournalLimits& limits = {});
    CRoverRoundJournalRegistry(const CRoverRoundJournalRegistry&) = delete;
    CRoverRoundJournalRegistry& operator=(const CRoverRoundJournalRegistry&) = delete;
    ~CRoverRoundJournalRegistry();

    // The journal of the data file at strDataPath, with its folder's round journal (made when
    // there is none) and the limits. Touches no file.
    std::unique_ptr<CRoverJournal> MakeJournal(const QString& strDataPath);
    // The folder's round journal if there is one.
    std::shared_ptr<IRoundJournal> Find(const QString& strFolder) const;
    const CRoverJournalLimits& Limits() const { return m_limits; }

private:
    std::shared_ptr<CRoverRoundJournal> FindLocked(const QString& strFolder) const;

    const CRoverJournalLimits m_limits;
    // Journals whose descriptors are open; shared with the round journals, which may outlive
    // the registry in the journals that hold them.
    const std::shared_ptr<std::atomic<int>> m_pOpen = std::make_shared<std::atomic<int>>(0);
    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<CRoverRoundJournal>> m_rounds;  // under the mutex
};
