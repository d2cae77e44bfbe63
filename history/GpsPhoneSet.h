#pragma once
// A group of personal trackers, beside the vehicle groups at the top of the tracking tree.

#include "history/GpsFirmInfo.h"
#include "history/GpsPhoneInfo.h"

class CGpsPhoneSet : public CGpsFirmInfo
{
public:
    static constexpr uint32_t c_dwSchema = 3;

    CGpsPhoneSet();

    // The first tracker with that id; else a new one appended with its data file opened.
    CGpsPhoneInfo* GetPhone(uint32_t nId);

    std::unique_ptr<CGpsNode> Clone(IGpsNodeDb* pDb, CGpsNode* pParent) const override;
    // Deletes the tracker through the database.
    void RemoveChild(int nIndex, IGpsNodeDb* pDb) override;
    void Serialize(CQelArchive& ar, IProgress* pProgress, bool bNoFiles) override;
};
