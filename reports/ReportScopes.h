#pragma once

#include "ui/TreeCursor.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

class CGeocoder;
class CGpsCondition;
class IProgress;
class CGpsRoverInfo;
class CGpsTreeView;

// The vehicle's item anywhere in the tree, by its id: found again after every pumped loop.
CTreeCursor FindRoverItem(CGpsTreeView& view, const CTreeCursor& parent, uint32_t nId);
CGpsRoverInfo* RoverOf(const CTreeCursor& item);

// The program-wide geocoding mode while a report runs: the map first, then the internet.
class CGeocodeModeScope
{
public:
    explicit CGeocodeModeScope(CGeocoder* pGeocoder);
    ~CGeocodeModeScope();
    CGeocodeModeScope(const CGeocodeModeScope&) = delete;
    CGeocodeModeScope& operator=(const CGeocodeModeScope&) = delete;

private:
    CGeocoder* m_pGeocoder;
    int m_nMode;
};

// One vehicle's scratch use of its map object: its history is cleared and a vehicle that was
// shown is shown again, whatever way the step ends.
class CRoverScratchScope
{
public:
    CRoverScratchScope(CGpsTreeView& view, uint32_t nId, bool bShown) : m_view(view), m_nId(nId), m_bShown(bShown) {}
    ~CRoverScratchScope();
    CRoverScratchScope(const CRoverScratchScope&) = delete;
    CRoverScratchScope& operator=(const CRoverScratchScope&) = delete;

    // The history of q loaded into the vehicle's map object (a shown vehicle leaves the map
    // first), the vehicle found again after each pumped step: null when it went, or when the
    // user cancelled (bCancelled set). q must outlive the scope.
    CGpsRoverInfo* Load(CGpsCondition& q, IProgress* pProgress, bool& bCancelled);

private:
    CGpsTreeView& m_view;
    uint32_t m_nId;
    bool m_bShown;
};

// The steps of a report over several vehicles: the vehicles are held by id (0 for a null entry)
// and found again after every pumped step.
std::vector<uint32_t> RoverIds(const std::vector<CGpsRoverInfo*>& aRovers);
// The progress window of such a report, one step a vehicle.
std::unique_ptr<IProgress> OpenRoversProgress(const QString& strTitle, size_t nRovers);

// One vehicle's step in such a report: the vehicle is shown in the progress, then the history of
// the query is loaded into its map object as scratch for the step's life (a scratch scope).
class CRoverReportStep
{
public:
    // With bCachePlaces each spot is searched once while the step lasts, its load included.
    CRoverReportStep(CGpsTreeView& view, uint32_t nId, const CGpsCondition& query, bool bCachePlaces = false);
    ~CRoverReportStep();
    CRoverReportStep(const CRoverReportStep&) = delete;
    CRoverReportStep& operator=(const CRoverReportStep&) = delete;

    // Shows the vehicle as step nStep, pumps and loads: the vehicle, or null when it went or the
    // user cancelled (bCancelled set).
    CGpsRoverInfo* Begin(IProgress& progress, int nStep, bool& bCancelled);
    // The query the history was loaded for (after Begin); the loaded segments point at it.
    const CGpsCondition& Query() const { return *m_pQuery; }

private:
    struct CPlaces;
    CGpsTreeView& m_view;
    const uint32_t m_nId;
    const CGpsCondition& m_query;
    const bool m_bCachePlaces;
    // Made in this order by Begin and ended the other way round: the vehicle is shown again
    // before its places are forgotten and its query goes.
    std::unique_ptr<CGpsCondition> m_pQuery;
    std::unique_ptr<CPlaces> m_pPlaces;
    std::unique_ptr<CRoverScratchScope> m_pScratch;
};
