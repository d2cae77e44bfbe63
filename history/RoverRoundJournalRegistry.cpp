/*
 * Gives each data file a journal tied to its folder's round journal, which is looked up by a
 * linear search under the mutex and made on the folder's first request.
 */
#include "history/RoverRoundJournalRegistry.h"

#include "history/RoverRoundJournal.h"

#include <QFileInfo>

CRoverRoundJournalRegistry::CRoverRoundJournalRegistry(const CRoverJournalLimits& limits) : m_limits(limits)
{
}

CRoverRoundJournalRegistry::~CRoverRoundJournalRegistry() = default;

std::shared_ptr<CRoverRoundJournal> CRoverRoundJournalRegistry::FindLocked(const QString& strFolder) const
{
    for (const auto& p : m_rounds)
        if (p->Folder() == strFolder)
            return p;
    return nullptr;
}

std::shared_ptr<IRoundJournal> CRoverRoundJournalRegistry::Find(const QString& strFolder) const
{
    std::lock_guard lock(m_mutex);
    return FindLocked(strFolder);
}

std::unique_ptr<CRoverJournal> CRoverRoundJournalRegistry::MakeJournal(const QString& strDataPath)
{
    // The folder's absolute path is the key, compared as text: /a/x and /a/y both give /a.
    const QString strFolder = QFileInfo(strDataPath).absolutePath();
    std::shared_ptr<CRoverRoundJournal> pRound;
    {
        std::lock_guard lock(m_mutex);
        pRound = FindLocked(strFolder);
        // Still under the lock of the search, so two threads cannot each make one for the same
        // folder.
        if (!pRound)
            pRound = m_rounds.emplace_back(std::make_shared<CRoverRoundJournal>(strFolder, m_limits, m_pOpen));
    }
    return std::make_unique<CRoverJournal>(strDataPath, std::move(pRound), m_limits);
}
