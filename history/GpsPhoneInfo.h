#pragma once
// A personal tracker: a vehicle node in all respects but its kind, its data file's extension
// ("phn"), its tree icons and its map object.

#include "history/GpsRoverInfo.h"

class CGpsPhoneInfo : public CGpsRoverInfo
{
public:
    CGpsPhoneInfo();

    std::unique_ptr<CGpsNode> Clone(IGpsNodeDb* pDb, CGpsNode* pParent) const override;
};
