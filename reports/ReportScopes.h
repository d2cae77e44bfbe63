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
// Shows the vehicle as step nStep and pumps: its item found again afterwards, none when the
// vehicle went or the user cancelled (bCancelled set).
CTreeCursor AnnounceRover(CGpsTreeView& view, uint32_t nId, IProgress& progress, int nStep, bool& bCancelled);
